-- Demo data for the club office program: one club ("Kowi Motor Cycle Club", code kowi,
-- club year 2025-26) with riders, subscriptions, bikes, a series, events and race entries.
-- Load it once into the empty tables of schema.sql (scripts/load-club-db does, and
-- drops the database first on a reset); the keys are explicit, so a second load fails
-- instead of doubling the rows.
--
-- What the rows are for:
--   users: "admin" has every right, "gate" only Registration, "guest" none.
--   riders (members_vzt): 1-6 have a club record (members_kowi), 7 and 8 have none;
--     1, 2 and 4 have QR codes. Club race numbers: "7", "10", "100", "0", "" and NULL.
--   names: an apostrophe (O'Brien), a backslash typed for one (D\Arcy), a comma
--     (Hughes, Jr.), accented letters (Seán, Zoë, Dupré-Lefèvre, Peña, Ångström)
--     and a name without a blank (Madonna).
--   subs: every payment method of the dialog, plus "CASH" as "Add Subs" writes it and
--     a year with a trailing blank.
--   event 1 (2025-26): seven received entries and one not received; event 2 (2025-26, its
--     name holds a "/"): one of each; event 3 belongs to 2024-25.
--   transponders: hire codes starting with "A" and "X".
--   Every table with a Status column has one deleted row (Status = 1).

SET NAMES utf8mb4;
USE `quorvant_clubs_db`;

INSERT INTO `clubs` (`ClubID`, `ClubName`, `Club_DBName`, `Address1`, `Address2`,
    `EmailMembership`, `EmailTreasurer`, `EmailPresident`, `EmailSecretary`, `CurrYear`,
    `DateTime`, `SubsSnr`, `SubsJnr`, `SubsAss`, `Status`) VALUES
(1, 'Kowi Motor Cycle Club', 'members_kowi', 'PO Box 1234', 'Hamilton 3240',
    'membership@kowi.example', 'treasurer@kowi.example', 'president@kowi.example',
    'secretary@kowi.example', '2025-26', '2026-01-05 09:00:00', 60, 30, 20, 0),
(2, 'Joq Classic Riders', 'members_joq', '12 Mill Road', 'Tauranga 3110',
    'members@joq.example', NULL, NULL, NULL, '2025-26', '2025-07-01 10:00:00', 50, 25, 15, 0),
(3, 'Scramblers'' Old Club', 'members_old', NULL, NULL, NULL, NULL, NULL, NULL,
    '2019-20', '2020-03-01 12:00:00', 40, 20, 10, 1);

INSERT INTO `users` (`UserID`, `LoginName`, `Password`, `ClubID`, `ClubName`, `AccessLevel`,
    `Membership`, `Details`, `Events`, `Series`, `RaceClasses`, `Admin`, `Club`, `Email`,
    `Maintenance`, `Incident`, `Transponders`, `CreateEvents`, `Registration`, `DateTime`,
    `Status`) VALUES
(1, 'admin', 'admin', 1, 'Kowi Motor Cycle Club', 9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    '2026-01-05 09:00:00', 0),
(2, 'gate', 'gate', 1, 'Kowi Motor Cycle Club', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
    '2026-01-05 09:05:00', 0),
(3, 'guest', 'guest', 1, 'Kowi Motor Cycle Club', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    '2026-01-05 09:10:00', 0),
(4, 'joqadmin', 'joq', 2, 'Joq Classic Riders', 9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    '2025-07-01 10:00:00', 0),
(5, 'olduser', 'old', 1, 'Kowi Motor Cycle Club', 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    '2020-03-01 12:00:00', 1);

INSERT INTO `members_vzt` (`VZTID`, `MemName`, `MemID`, `RaceNo`, `TransponderA`,
    `TransponderB`, `MemActive`, `Address1`, `Address2`, `Address3`, `PostCode`, `LicenceNo`,
    `DOB`, `Club`, `ClubID`, `Email`, `Cell`, `QRCode`, `Notes`, `Status`, `DateTime`,
    `LastRaced`, `User`, `UserDat`) VALUES
(1, 'Seán O''Brien', 1, '7', 'A01', NULL, 'Y', '14 Racecourse Road', 'Te Rapa', 'Hamilton',
    '3200', 'L1001', '1971-04-12', 'Kowi Motor Cycle Club', 1, 'sean@example.com',
    '021 555 0101', 'QV-0001', 'Prefers the early races.', 0, '2026-02-14 08:00:00',
    '2026-02-14', 'admin', '2024-09-01'),
(2, 'Zoë Müller', 2, '10', 'X01', NULL, 'Y', '3 Fern Lane', 'Hillcrest', 'Hamilton', '3216',
    'L1002', '1985-11-30', 'Kowi Motor Cycle Club', 1, 'zoe@example.com', '021 555 0102',
    'QV-0002', NULL, 0, '2026-02-14 08:05:00', '2026-02-14',
    'admin', '2024-09-02'),
(3, 'François Dupré-Lefèvre', 3, '100', '4412876', NULL, 'Y', '88 Avenue Road', 'Epsom',
    'Auckland', '1023', 'L1003', '1964-06-01', 'Kowi Motor Cycle Club', 1,
    'francois@example.com', '021 555 0103', NULL, 'Own transponder.', 0,
    '2026-02-14 08:10:00', '2026-02-14', 'admin', '2024-09-03'),
(4, 'Ana Peña', 4, '0', 'A02', NULL, 'Y', '9 Kauri Street', 'Frankton', 'Hamilton', '3204',
    'L1004', '1999-02-28', 'Kowi Motor Cycle Club', 1, 'ana@example.com', NULL, 'QV-0004',
    NULL, 0, '2026-02-14 08:15:00', '2026-02-14', 'gate', '2025-10-11'),
(5, 'Björn Ångström', 5, '', NULL, NULL, 'N', 'Flat 2, 41 Queen St', 'Central', 'Cambridge',
    '3434', 'L1005', '1958-08-08', 'Kowi Motor Cycle Club', 1, NULL, '027 555 0105', NULL,
    NULL, 0, '2026-02-14 08:20:00', '2026-02-14', 'admin', '2025-10-12'),
(6, 'D\\Arcy Wells', 6, NULL, 'T-551', NULL, 'Y', 'Unit 3\\12 Harbour Street', 'Mount',
    'Tauranga', '3116', 'L1006', '1990-12-24', 'Kowi Motor Cycle Club', 1,
    'darcy@example.com', NULL, NULL, NULL, 0, '2026-02-14 08:25:00', '2026-02-14', 'admin',
    '2025-11-01'),
(7, 'Dave Hughes, Jr.', NULL, '21', '5531907', NULL, 'Y', '5 Station Road', 'Te Awamutu',
    'Te Awamutu', '3800', 'L1007', '2004-05-17', 'Joq Classic Riders', 2, 'dave@example.com',
    NULL, NULL, NULL, 0, '2026-02-14 08:30:00', '2026-02-14', 'gate', '2026-02-14'),
(8, 'Madonna', NULL, '99', NULL, NULL, 'Y', NULL, NULL, 'Rotorua', NULL, 'L1008',
    NULL, NULL, NULL, NULL, NULL, NULL, 'Single name on the licence.', 0,
    '2026-02-14 08:35:00', '2026-02-14', 'gate', '2026-02-14'),
(9, 'Ìñigo Garcés', NULL, '55', NULL, NULL, 'N', NULL, NULL, 'Napier', NULL, 'L1009',
    NULL, NULL, NULL, NULL, NULL, 'QV-0009', 'Left the register.', 1, '2025-06-01 10:00:00',
    NULL, 'admin', '2023-03-03');

INSERT INTO `members_kowi` (`MemID`, `VZTID`, `Status`, `MemName`, `BusName`, `RaceNo`,
    `LicenceNo`, `MemActive`, `MemType`, `Address1`, `Address2`, `Address3`, `PostCode`,
    `DOB`, `Club`, `ClubID`, `Email`, `EmailSend`, `Cell`, `QRCode`, `Sponsor`, `Hist_Bikes`,
    `Occupation`, `DateTime`, `NextOfKin`, `LastRaced`, `User`, `UserDat`) VALUES
(1, 1, 0, 'Seán O''Brien', 'O''Brien Motors', '7', 'L1001', 1, 1, '14 Racecourse Road',
    'Te Rapa', 'Hamilton', '3200', '1971-04-12', 'Kowi MCC', 1, 'sean@example.com', 'Y',
    '021 555 0101', 'QV-0001', 'O''Brien Motors, Hamilton', 'Norton Manx, Ducati 750SS',
    'Mechanic', '2026-02-14 08:00:00', 'Máire O''Brien', '2026-02-14', 'admin', '2024-09-01'),
(2, 2, 0, 'Zoë Müller', NULL, '10', 'L1002', 1, 1, '3 Fern Lane', 'Hillcrest', 'Hamilton',
    '3216', '1985-11-30', 'Kowi MCC', 1, 'zoe@example.com', 'Y', '021 555 0102', 'QV-0002',
    NULL, 'Honda CB450', 'Engineer', '2026-02-14 08:05:00', NULL, '2026-02-14', 'admin',
    '2024-09-02'),
(3, 3, 0, 'François Dupré-Lefèvre', 'Dupré & Fils', '100', 'L1003', 1, 1, '88 Avenue Road',
    'Epsom', 'Auckland', '1023', '1964-06-01', 'Kowi MCC', 1, 'francois@example.com', 'N',
    '021 555 0103', NULL, 'Smith, Sons, and Co', 'Triumph Trident', 'Chef',
    '2026-02-14 08:10:00', NULL, '2026-02-14', 'admin', '2024-09-03'),
(4, 4, 0, 'Ana Peña', NULL, '0', 'L1004', 1, 2, '9 Kauri Street', 'Frankton', 'Hamilton',
    '3204', '1999-02-28', 'Kowi MCC', 1, 'ana@example.com', 'Y', NULL, 'QV-0004', NULL, NULL,
    'Student', '2026-02-14 08:15:00', NULL, '2026-02-14', 'gate', '2025-10-11'),
(5, 5, 0, 'Björn Ångström', NULL, '', 'L1005', 0, 1, 'Flat 2, 41 Queen St', 'Central',
    'Cambridge', '3434', '1958-08-08', 'Kowi MCC', 1, NULL, 'N', '027 555 0105', NULL, NULL,
    NULL, 'Retired', '2026-02-14 08:20:00', NULL, '2026-02-14', 'admin', '2025-10-12'),
(6, 6, 0, 'D\\Arcy Wells', NULL, NULL, 'L1006', 1, 3, 'Unit 3\\12 Harbour Street', 'Mount',
    'Tauranga', '3116', '1990-12-24', 'Kowi MCC', 1, 'darcy@example.com', 'Y', NULL, NULL,
    NULL, NULL, 'Builder', '2026-02-14 08:25:00', NULL, '2026-02-14', 'admin', '2025-11-01'),
(7, 9, 1, 'Ìñigo Garcés', NULL, '55', 'L1009', 0, 1, NULL, NULL, 'Napier', NULL, NULL,
    'Kowi MCC', 1, 'inigo@example.com', 'Y', NULL, 'QV-0009', NULL, NULL, NULL,
    '2025-06-01 10:00:00', NULL, NULL, 'admin', '2023-03-03');

INSERT INTO `members_joq` (`MemID`, `VZTID`, `Status`, `MemName`, `RaceNo`, `LicenceNo`,
    `Address3`, `Club`, `ClubID`, `Email`, `EmailSend`, `DateTime`, `User`, `UserDat`) VALUES
(1, 7, 0, 'Dave Hughes, Jr.', '21', 'L1007', 'Te Awamutu', 'Joq', 2, 'dave@example.com', 'Y',
    '2025-07-02 10:00:00', 'joqadmin', '2025-07-02'),
(2, 9, 1, 'Ìñigo Garcés', '55', 'L1009', 'Napier', 'Joq', 2, NULL, 'N',
    '2025-07-02 10:05:00', 'joqadmin', '2025-07-02');

-- ClubName holds six characters: the club's name as the program's field cuts it.
INSERT INTO `subs` (`SubsID`, `VZTID`, `ClubID`, `MemID`, `ClubName`, `MemName`, `Year`,
    `Amount`, `Dat`, `Method`, `CardSentDat`, `CardSent`, `DateTime`, `Status`, `User`,
    `UserDat`) VALUES
(1, 1, 1, 1, 'Kowi M', 'Seán O''Brien', '2025-26', 60, '2026-01-10', 'Cash', '2026-01-12', 'T',
    '2026-01-12 10:00:00', 0, 'admin', '2026-01-10'),
(2, 2, 1, 2, 'Kowi M', 'Zoë Müller', '2025-26', 60, '2026-01-11', 'Direct Credit', '2026-01-11',
    'F', '2026-01-11 10:00:00', 0, 'admin', '2026-01-11'),
(3, 3, 1, 3, 'Kowi M', 'François Dupré-Lefèvre', '2025-26', 60, '2026-01-15', 'Credit Card',
    '2026-01-16', 'T', '2026-01-16 10:00:00', 0, 'admin', '2026-01-15'),
(4, 4, 1, 4, 'Kowi M', 'Ana Peña', '2025-26 ', 30, '2026-01-20', 'Cheque', '2026-01-20', 'F',
    '2026-01-20 10:00:00', 0, 'gate', '2026-01-20'),
(5, 5, 1, 5, 'Kowi M', 'Björn Ångström', '2025-26', 20, '2026-02-01', 'Poli', '2026-02-01', 'F',
    '2026-02-01 10:00:00', 0, 'admin', '2026-02-01'),
(6, 6, 1, 6, 'Kowi M', 'D\\Arcy Wells', '2025-26', 60, '2026-02-03', 'CASH', '2026-02-03', 'F',
    '2026-02-03 10:00:00', 0, 'admin', '2026-02-03'),
(7, 1, 1, 1, 'Kowi M', 'Seán O''Brien', '2024-25', 55, '2025-01-09', 'Cash', '2025-01-10', 'T',
    '2025-01-10 10:00:00', 0, 'admin', '2025-01-09'),
(8, 2, 1, 2, 'Kowi M', 'Zoë Müller', '2024-25', 55, '2025-01-12', 'Cheque', '2025-01-12', 'T',
    '2025-01-12 10:00:00', 1, 'admin', '2025-01-12');

INSERT INTO `bikemake` (`BikeMakeID`, `BikeMake`, `DateTime`, `Status`) VALUES
(1, 'Norton', '2024-01-01 09:00:00', 0),
(2, 'Ducati', '2024-01-01 09:00:00', 0),
(3, 'Honda', '2024-01-01 09:00:00', 0),
(4, 'Triumph', '2024-01-01 09:00:00', 0),
(5, 'Zündapp', '2024-01-01 09:00:00', 0),
(6, 'Moto Guzzi', '2024-01-01 09:00:00', 0),
(7, 'Vincent', '2024-01-01 09:00:00', 1);

INSERT INTO `raceclass` (`RaceClassID`, `ClubID`, `ClubName`, `RaceClassName`, `Description`,
    `Notes`, `Year`, `size`, `Cylinders`, `Summary`, `Colours`, `VZTPages`, `DateTime`,
    `Status`) VALUES
(1, '1', 'Kowi Motor Cycle Club', 'Pre-65 500cc', 'Machines built before 1965, up to 500 cc.',
    NULL, '1965', '500', '1-2', 'Classic', 'Black on yellow', '12-13', '2024-01-01 09:00:00', 0),
(2, '1', 'Kowi Motor Cycle Club', 'F750', 'Formula 750 of the early seventies.',
    'Slicks not allowed.', '1976', '750', '2-3', 'Post-classic', 'White on blue', '20',
    '2024-01-01 09:00:00', 0),
(3, '1', 'Kowi Motor Cycle Club', 'Sidecar', 'Sidecar outfits.', NULL, '1980', 'Any', NULL,
    'Sidecar', 'Black on white', '31', '2024-01-01 09:00:00', 1),
(4, '2', 'Joq Classic Riders', 'Vintage', 'Before 1940.', NULL, '1940', 'Any', NULL,
    'Vintage', 'Red on white', '5', '2025-07-01 10:00:00', 0);

INSERT INTO `bikes` (`BikeID`, `VZTID`, `MemID`, `MemName`, `RaceNo`, `Size`, `Year`, `Model`,
    `Make`, `RaceClass`, `Details`, `DatMod`, `DateTime`, `Status`, `RaceClassID`, `User`,
    `UserDat`) VALUES
(1, '1', 1, 'Seán O''Brien', '7', 500, 1962, 'Manx', 'Norton', 'Pre-65 500cc',
    'Short-stroke engine, 4-speed box.', '2025-12-01', '2025-12-01 10:00:00', 0, 1, 'admin',
    '2025-12-01'),
(2, '1', 1, 'Seán O''Brien', '7', 750, 1974, '750SS', 'Ducati', 'F750', NULL, '2025-12-01',
    '2025-12-01 10:05:00', 0, 2, 'admin', '2025-12-01'),
(3, '2', 2, 'Zoë Müller', '10', 450, 1965, 'CB450', 'Honda', 'Pre-65 500cc', NULL,
    '2025-12-02', '2025-12-02 10:00:00', 0, 1, 'admin', '2025-12-02'),
(4, '3', 3, 'François Dupré-Lefèvre', '100', 740, 1971, 'Trident', 'Triumph', 'F750', NULL,
    '2025-12-03', '2025-12-03 10:00:00', 0, 2, 'admin', '2025-12-03'),
(5, '6', 6, 'D\\Arcy Wells', NULL, 500, 1960, 'KS 601', 'Zündapp', 'Pre-65 500cc', NULL,
    '2025-12-04', '2025-12-04 10:00:00', 0, 1, 'admin', '2025-12-04'),
(6, '2', 2, 'Zoë Müller', '10', 350, 1958, 'CB92', 'Honda', 'Pre-65 500cc', 'Sold.',
    '2025-06-01', '2025-06-01 10:00:00', 1, 1, 'admin', '2024-09-02');

-- Series 1 uses three class slots; the rest keep their "---" default (free).
INSERT INTO `series` (`SeriesID`, `SeriesName`, `ClubID`, `ClubName`,
    `RaceClass1ID`, `RaceClassName1`, `RaceClass2ID`, `RaceClassName2`,
    `RaceClass3ID`, `RaceClassName3`,
    `RaceFeeDesc1`, `RaceFee1`, `RaceFeeDesc2`, `RaceFee2`, `RaceFeeDesc3`, `RaceFee3`,
    `MiscFeeDesc1`, `MiscFee1`, `MiscFeeDesc2`, `MiscFee2`, `MiscFeeDesc3`, `MiscFee3`,
    `MerchFeeDesc1`, `MerchFee1`, `MerchQty1`, `MerchFeeDesc2`, `MerchFee2`, `MerchQty2`,
    `DatStart`, `DatEnd`, `DateTime`, `Status`) VALUES
(1, 'Kowi Classic 2026', 1, 'Kowi Motor Cycle Club',
    1, 'Pre-65 500cc', 2, 'F750', NULL, '---',
    'Full day', 80, 'Half day', 50, 'Junior', 30,
    'Transponder hire', 20, 'Camping', 15, 'Pit pass', 10,
    'T-shirt', 25, 40, 'Cap', 15, 30,
    '2026-01-01', '2026-12-31', '2025-12-01 10:00:00', 0);

INSERT INTO `series` (`SeriesID`, `SeriesName`, `ClubID`, `ClubName`,
    `RaceClass1ID`, `RaceClassName1`, `RaceFeeDesc1`, `RaceFee1`,
    `DatStart`, `DatEnd`, `DateTime`, `Status`) VALUES
(2, 'Kowi Winter 2025', 1, 'Kowi Motor Cycle Club', 1, 'Pre-65 500cc', 'Full day', 70,
    '2025-05-01', '2025-08-31', '2025-04-01 10:00:00', 0),
(3, 'Cancelled Series', 1, 'Kowi Motor Cycle Club', 2, 'F750', 'Full day', 90,
    '2026-03-01', '2026-04-30', '2026-01-20 10:00:00', 1);

INSERT INTO `events` (`EventID`, `EventName`, `SeriesName`, `SeriesID`, `ClubID`, `ClubName`,
    `Dat`, `Steward`, `Starter`, `Venue`, `Year`, `Fee`, `Income`, `Riders`, `DateTime`,
    `Status`, `EventState`) VALUES
(1, 'Round 1 Hampton Downs', 'Kowi Classic 2026', 1, 1, 'Kowi Motor Cycle Club',
    '2026-02-14', 'Pat Kerr', 'Lou Tane', 'Hampton Downs', '2025-26', 80, NULL, NULL,
    '2026-02-01 10:00:00', 0, 1),
(2, 'Round 2 Taupo/Wet weather', 'Kowi Classic 2026', 1, 1, 'Kowi Motor Cycle Club',
    '2026-03-21', 'Pat Kerr', 'Lou Tane', 'Taupo', '2025-26', 80, NULL, NULL,
    '2026-02-01 10:05:00', 0, 0),
(3, 'Winter Round Pukekohe', 'Kowi Winter 2025', 2, 1, 'Kowi Motor Cycle Club',
    '2025-06-15', 'Pat Kerr', 'Lou Tane', 'Pukekohe', '2024-25', 70, 140, 2,
    '2025-05-01 10:00:00', 0, 2),
(4, 'Round 3 (cancelled)', 'Kowi Classic 2026', 1, 1, 'Kowi Motor Cycle Club',
    '2026-04-18', NULL, NULL, 'Manfeild', '2025-26', 80, NULL, NULL, '2026-02-01 10:10:00', 1, 0);

-- Amount = chosen race fee + extras + merchandise (the series' unit price x quantity).
INSERT INTO `fees` (`FeeID`, `VZTID`, `SeriesID`, `EventID`, `ClubID`, `MemID`, `Recon`,
    `Participated`, `Status`, `SeriesName`, `EventName`, `ClubName`, `MemName`, `TransponderA`,
    `Token`, `Amount`, `RaceNo`, `RaceFee1`, `RaceFee2`, `RaceFee3`, `RaceFee4`, `RaceFee5`,
    `MiscFee1`, `MiscFee2`, `MiscFee3`, `MiscFee4`, `MerchFee1`, `MerchFee2`, `MerchFee3`,
    `MerchQty1`, `MerchQty2`, `MerchQty3`, `Comment1`, `Dat`, `Method`, `DateTime`,
    `RaceClassName1`, `BikeID1`, `RaceClassName2`, `BikeID2`, `Sponsors`, `User`, `UserDat`)
VALUES
(1, 1, 1, 1, 1, 1, 1, 1, 0, 'Kowi Classic 2026', 'Round 1 Hampton Downs',
    'Kowi Motor Cycle Club', 'Seán O''Brien', 'A01', 'TK-1001', 125, '7',
    80, 0, 0, 0, 0, 20, 0, 0, 0, 25, 15, 0, 1, 0, 0,
    NULL, '2026-02-14', 'Cash', '2026-02-14 07:30:00',
    'Pre-65 500cc', '1', 'F750', '2', 'O''Brien Motors; Hamilton', 'gate', '2026-02-14'),
(2, 2, 1, 1, 1, 2, 1, 1, 0, 'Kowi Classic 2026', 'Round 1 Hampton Downs',
    'Kowi Motor Cycle Club', 'Zoë Müller', 'X01', 'TK-1002', 95, '10',
    80, 0, 0, 0, 0, 0, 15, 0, 0, 25, 15, 0, 0, 0, 0,
    NULL, '2026-02-14', 'Poli', '2026-02-14 07:35:00',
    'Pre-65 500cc', '3', NULL, NULL, NULL, 'gate', '2026-02-14'),
(3, 3, 1, 1, 1, 3, 1, 1, 0, 'Kowi Classic 2026', 'Round 1 Hampton Downs',
    'Kowi Motor Cycle Club', 'François Dupré-Lefèvre', '4412876', 'TK-1003', 80, '100',
    80, 0, 0, 0, 0, 0, 0, 0, 0, 25, 15, 0, 0, 0, 0,
    NULL, '2026-02-14', 'Direct Credit', '2026-02-14 07:40:00',
    NULL, NULL, 'F750', '4', 'Smith; Sons; and Co', 'gate', '2026-02-14'),
(4, 4, 1, 1, 1, 4, 1, 1, 0, 'Kowi Classic 2026', 'Round 1 Hampton Downs',
    'Kowi Motor Cycle Club', 'Ana Peña', 'A02', 'TK-1004', 80, '0',
    0, 0, 30, 0, 0, 20, 0, 0, 0, 25, 15, 0, 0, 2, 0,
    'Junior entry', '2026-02-14', 'Credit Card', '2026-02-14 07:45:00',
    NULL, NULL, NULL, NULL, NULL, 'gate', '2026-02-14'),
(5, 5, 1, 1, 1, 5, 1, 0, 0, 'Kowi Classic 2026', 'Round 1 Hampton Downs',
    'Kowi Motor Cycle Club', 'Björn Ångström', NULL, 'TK-1005', 60, '',
    0, 50, 0, 0, 0, 0, 0, 10, 0, 25, 15, 0, 0, 0, 0,
    'Pit crew only', '2026-02-14', 'Cheque', '2026-02-14 07:50:00',
    NULL, NULL, NULL, NULL, NULL, 'gate', '2026-02-14'),
(6, 6, 1, 1, 1, 6, 1, 1, 0, 'Kowi Classic 2026', 'Round 1 Hampton Downs',
    'Kowi Motor Cycle Club', 'D\\Arcy Wells', 'T-551', 'TK-1006', 0, NULL,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 25, 15, 0, 0, 0, 0,
    'Free entry', '2026-02-14', 'Cash', '2026-02-14 07:55:00',
    'Pre-65 500cc', '5', NULL, NULL, NULL, 'gate', '2026-02-14'),
(7, 7, 1, 1, 1, NULL, 1, 1, 0, 'Kowi Classic 2026', 'Round 1 Hampton Downs',
    'Kowi Motor Cycle Club', 'Dave Hughes, Jr.', '5531907', 'TK-1007', 95, '21',
    80, 0, 0, 0, 0, 0, 15, 0, 0, 25, 15, 0, 0, 0, 0,
    NULL, '2026-02-14', 'Tranfer', '2026-02-14 08:00:00',
    NULL, NULL, 'F750', NULL, NULL, 'gate', '2026-02-14'),
(8, 8, 1, 1, 1, NULL, 0, 0, 0, 'Kowi Classic 2026', 'Round 1 Hampton Downs',
    'Kowi Motor Cycle Club', 'Madonna', NULL, 'TK-1008', 80, '99',
    80, 0, 0, 0, 0, 0, 0, 0, 0, 25, 15, 0, 0, 0, 0,
    'Pays later', '2026-02-14', 'Initiated', '2026-02-14 08:05:00',
    'Pre-65 500cc', NULL, NULL, NULL, NULL, 'gate', '2026-02-14'),
(9, 1, 1, 2, 1, 1, 1, 0, 0, 'Kowi Classic 2026', 'Round 2 Taupo/Wet weather',
    'Kowi Motor Cycle Club', 'Seán O''Brien', 'A01', 'TK-2001', 80, '7',
    80, 0, 0, 0, 0, 0, 0, 0, 0, 25, 15, 0, 0, 0, 0,
    NULL, '2026-03-21', 'COD', '2026-03-21 07:30:00',
    'Pre-65 500cc', '1', NULL, NULL, NULL, 'gate', '2026-03-21'),
(10, 2, 1, 2, 1, 2, 0, 0, 0, 'Kowi Classic 2026', 'Round 2 Taupo/Wet weather',
    'Kowi Motor Cycle Club', 'Zoë Müller', 'X01', 'TK-2002', 80, '10',
    80, 0, 0, 0, 0, 0, 0, 0, 0, 25, 15, 0, 0, 0, 0,
    NULL, '2026-03-21', '----', '2026-03-21 07:35:00',
    'Pre-65 500cc', '3', NULL, NULL, NULL, 'gate', '2026-03-21'),
(11, 1, 2, 3, 1, 1, 1, 1, 0, 'Kowi Winter 2025', 'Winter Round Pukekohe',
    'Kowi Motor Cycle Club', 'Seán O''Brien', 'A01', 'TK-0901', 70, '7',
    70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    NULL, '2025-06-15', 'Cash', '2025-06-15 07:30:00',
    'Pre-65 500cc', '1', NULL, NULL, NULL, 'gate', '2025-06-15'),
(12, 3, 2, 3, 1, 3, 1, 1, 0, 'Kowi Winter 2025', 'Winter Round Pukekohe',
    'Kowi Motor Cycle Club', 'François Dupré-Lefèvre', '4412876', 'TK-0902', 70, '100',
    70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    NULL, '2025-06-15', 'Cash', '2025-06-15 07:35:00',
    'Pre-65 500cc', NULL, NULL, NULL, NULL, 'gate', '2025-06-15'),
(13, 1, 1, 1, 1, 1, 0, 0, 1, 'Kowi Classic 2026', 'Round 1 Hampton Downs',
    'Kowi Motor Cycle Club', 'Seán O''Brien', 'A01', 'TK-1000', 80, '7',
    80, 0, 0, 0, 0, 0, 0, 0, 0, 25, 15, 0, 0, 0, 0,
    'Entered twice', '2026-02-14', 'Cash', '2026-02-14 07:25:00',
    'Pre-65 500cc', '1', NULL, NULL, NULL, 'gate', '2026-02-14');

INSERT INTO `transponders` (`TranID`, `TranCode`, `TranNumber`, `VZTID`, `MemID`, `ClubID`,
    `MemName`, `RaceNo`, `LastUsed`, `Comment`, `Status`) VALUES
(1, 'A01', '1000101', 1, 1, 1, 'Seán O''Brien', '7', '2026-02-14', 'Battery replaced 2025', 0),
(2, 'A02', '1000102', 4, 4, 1, 'Ana Peña', '0', '2026-02-14', NULL, 0),
(3, 'A03', '1000103', NULL, NULL, 1, NULL, NULL, NULL, 'Spare, in the red case', 0),
(4, 'X01', '2000201', 2, 2, 1, 'Zoë Müller', '10', '2026-02-14', 'Loan unit, not for hire', 0),
(5, 'X02', '2000202', NULL, NULL, 1, NULL, NULL, NULL, NULL, 0),
(6, 'A99', '1000199', NULL, NULL, 1, NULL, NULL, '2023-11-11', 'Lost at Pukekohe', 1);

INSERT INTO `incident` (`IncidentID`, `VZTID`, `MemID`, `MemName`, `Dat`, `Summary`, `Notes`,
    `DateTime`, `Status`) VALUES
(1, 1, 1, 'Seán O''Brien', '2026-02-14', 'High-side at turn 3, race 4',
    'High-side at turn 3, race 4\r\nChecked by the medic, no injury.\r\nBike repaired on site.',
    '2026-02-14 15:00:00', 0),
(2, 3, 3, 'François Dupré-Lefèvre', '2026-02-14', 'Oil on the track at the hairpin',
    'Oil on the track at the hairpin\r\nRed flag, race restarted.', '2026-02-14 15:30:00', 0),
(3, 2, 2, 'Zoë Müller', '2025-06-15', 'Entered in error', 'Entered in error',
    '2025-06-15 16:00:00', 1);

INSERT INTO `help` (`HelpID`, `Topic`, `HelpText`) VALUES
(1, 'Race numbers', 'Race numbers are text; the lists order them by their numeric value.'),
(2, 'Deleting', 'Nothing is deleted: a deleted row gets Status 1 and drops out of the lists.');

INSERT INTO `racepoints` (`RacePointsID`, `ClubID`, `Position`, `Points`) VALUES
(1, 1, 1, 20), (2, 1, 2, 17), (3, 1, 3, 15), (4, 1, 4, 13), (5, 1, 5, 11);
