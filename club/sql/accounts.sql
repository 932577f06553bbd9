-- The program's account. The password is an installation setting: whoever runs this
-- script first sets the user variable @quorvant_password, for example
--   SET @quorvant_password = 'secret';
-- (scripts/load-club-db does so from the installation's settings file).
-- Safe to run again: the account keeps its grants and takes the current password.

-- Anonymous accounts would match any user name from localhost before ours does.
DELETE FROM mysql.global_priv WHERE `User` = '';
DELETE FROM mysql.db WHERE `User` = '';
DELETE FROM mysql.tables_priv WHERE `User` = '';
DELETE FROM mysql.columns_priv WHERE `User` = '';
FLUSH PRIVILEGES;

-- Refuse to create an account with an empty or missing password.
SET @quorvant_password_ok = IF(COALESCE(@quorvant_password, '') = '', NULL, 1);
SET @quorvant_statement = IF(@quorvant_password_ok IS NULL,
    'SIGNAL SQLSTATE ''45000'' SET MESSAGE_TEXT = ''@quorvant_password is not set''',
    'DO 0');
PREPARE quorvant_check FROM @quorvant_statement;
EXECUTE quorvant_check;
DEALLOCATE PREPARE quorvant_check;

-- The client connects through the socket as 'localhost' and over TCP as '127.0.0.1';
-- the server runs with skip-name-resolve, so both accounts are needed. Create when
-- missing, else alter: re-running never leaves a moment without password or grants.
SET @quorvant_identified = CONCAT(
    ' IDENTIFIED VIA mysql_native_password USING PASSWORD(', QUOTE(@quorvant_password), ')');
SET @quorvant_statement = CONCAT(
    'CREATE USER IF NOT EXISTS ''quorvant_user''@''localhost''', @quorvant_identified,
    ', ''quorvant_user''@''127.0.0.1''', @quorvant_identified);
PREPARE quorvant_account FROM @quorvant_statement;
EXECUTE quorvant_account;
SET @quorvant_statement = CONCAT(
    'ALTER USER ''quorvant_user''@''localhost''', @quorvant_identified,
    ', ''quorvant_user''@''127.0.0.1''', @quorvant_identified);
PREPARE quorvant_account FROM @quorvant_statement;
EXECUTE quorvant_account;
DEALLOCATE PREPARE quorvant_account;

-- Nothing is ever deleted (a delete sets Status to 1), so no DELETE and no DDL.
GRANT SELECT, INSERT, UPDATE ON `quorvant_clubs_db`.* TO 'quorvant_user'@'localhost';
GRANT SELECT, INSERT, UPDATE ON `quorvant_clubs_db`.* TO 'quorvant_user'@'127.0.0.1';

SET @quorvant_password = NULL, @quorvant_identified = NULL, @quorvant_statement = NULL,
    @quorvant_password_ok = NULL;
FLUSH PRIVILEGES;
