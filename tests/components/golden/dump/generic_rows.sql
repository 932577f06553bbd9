-- generic

DELETE FROM riders;
INSERT INTO riders VALUES (1, 'Ann O''Neil', '1980-02-03', 12.5, '', '2024-05-06 07:08:09');
INSERT INTO riders VALUES (2, 'Bo\Li', NULL, -3, '', '2024-05-06 07:08:09');
INSERT INTO riders VALUES (3, NULL, NULL, NULL, NULL, NULL);

DELETE FROM empty_t;
