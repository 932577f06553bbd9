-- Club database of the club office program. Safe to run again: nothing that exists is
-- dropped or changed. Columns the program reads are nullable unless a live/deleted flag
-- or a default is needed; rows are never deleted, "Status" = 1 marks a deleted row.

SET NAMES utf8mb4;

CREATE DATABASE IF NOT EXISTS `quorvant_clubs_db`
    CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
USE `quorvant_clubs_db`;

CREATE TABLE IF NOT EXISTS `clubs` (
    `ClubID` INT AUTO_INCREMENT PRIMARY KEY,
    `ClubName` VARCHAR(40),
    `Club_DBName` VARCHAR(20),
    `Address1` VARCHAR(50),
    `Address2` VARCHAR(50),
    `EmailMembership` VARCHAR(50),
    `EmailTreasurer` VARCHAR(50),
    `EmailPresident` VARCHAR(50),
    `EmailSecretary` VARCHAR(50),
    -- The club year as text ("2026" or "2025-26"); events and subscriptions copy it.
    `CurrYear` VARCHAR(10),
    `DateTime` DATETIME,
    -- Whole dollars in a signed 8-bit column: rates above 127 do not fit.
    `SubsSnr` TINYINT,
    `SubsJnr` TINYINT,
    `SubsAss` TINYINT,
    `Status` TINYINT NOT NULL DEFAULT 0
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `users` (
    `UserID` INT AUTO_INCREMENT PRIMARY KEY,
    `LoginName` VARCHAR(20),
    `Password` VARCHAR(20),
    `ClubID` INT,
    `ClubName` VARCHAR(40),
    `AccessLevel` TINYINT,
    `Membership` TINYINT(1),
    `Details` TINYINT(1),
    `Events` TINYINT(1),
    `Series` TINYINT(1),
    `RaceClasses` TINYINT(1),
    `Admin` TINYINT(1),
    `Club` TINYINT(1),
    `Email` TINYINT(1),
    `Maintenance` TINYINT(1),
    `Incident` TINYINT(1),
    `Transponders` TINYINT(1),
    `CreateEvents` TINYINT(1),
    `Registration` TINYINT(1),
    `DateTime` DATETIME,
    `Status` TINYINT NOT NULL DEFAULT 0,
    KEY `ix_users_login` (`LoginName`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- The national riders register, shared by all clubs.
CREATE TABLE IF NOT EXISTS `members_vzt` (
    `VZTID` INT AUTO_INCREMENT PRIMARY KEY,
    `MemName` VARCHAR(50),
    `MemID` INT,
    `RaceNo` VARCHAR(9),
    `RaceNo2` VARCHAR(9),
    `TransponderA` VARCHAR(20),
    `TransponderB` VARCHAR(20),
    `UserID` VARCHAR(10),
    `UserPassword` VARCHAR(10),
    `MemActive` CHAR(20),
    `Address1` VARCHAR(50),
    `Address2` VARCHAR(50),
    `Address3` VARCHAR(50),
    `Address4` VARCHAR(40),
    `PostCode` VARCHAR(8),
    `LicenceNo` VARCHAR(9),
    `LogonName` VARCHAR(10),
    `PassWrd` VARCHAR(10),
    `DatMod` DATE,
    `DOB` DATE,
    `Club` VARCHAR(40),
    `ClubID` INT,
    `Email` VARCHAR(40),
    `Cell` VARCHAR(20),
    `HomePh` VARCHAR(20),
    `WorkPh` VARCHAR(20),
    `QRCode` VARCHAR(50),
    `Notes` TEXT,
    `GP` VARCHAR(255),
    `Status` TINYINT NOT NULL DEFAULT 0,
    `DateTime` DATETIME,
    `LastRaced` DATE,
    `User` VARCHAR(20),
    `UserDat` DATE,
    KEY `ix_members_vzt_memid` (`MemID`),
    KEY `ix_members_vzt_qrcode` (`QRCode`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- The club's own member file, named after the club's code.
CREATE TABLE IF NOT EXISTS `members_kowi` (
    `MemID` INT AUTO_INCREMENT PRIMARY KEY,
    `VZTID` INT,
    `Status` TINYINT NOT NULL DEFAULT 0,
    `MemName` VARCHAR(50),
    `BusName` VARCHAR(40),
    -- Text, ordered numerically by the program with "RaceNo * 1".
    `RaceNo` VARCHAR(9),
    `LicenceNo` VARCHAR(9),
    `Password` VARCHAR(128),
    `MemActive` TINYINT,
    `MemType` TINYINT,
    `Message` TINYINT,
    `Address1` VARCHAR(50),
    `Address2` VARCHAR(50),
    `Address3` VARCHAR(50),
    `Address4` VARCHAR(40),
    `PostCode` VARCHAR(8),
    `DatMod` DATE,
    `DatLogin` DATE,
    `DOB` DATE,
    `Club` VARCHAR(12),
    `ClubID` INT,
    `Email` VARCHAR(40),
    `EmailSend` CHAR(1),
    `Cell` VARCHAR(20),
    `HomePh` VARCHAR(20),
    `Contact` VARCHAR(20),
    `WorkPh` VARCHAR(20),
    `QRCode` VARCHAR(50),
    `Laps` INT,
    `Points` INT,
    `HandiCap` TINYINT,
    `HandiCapGroup` VARCHAR(20),
    `LapTimeTrack1` TIME,
    `LapTimeTrack2` TIME,
    `LastLap` DOUBLE,
    `BestLap` DOUBLE,
    `Notes` TEXT,
    `Sponsor` VARCHAR(80),
    `Hist_Bikes` TEXT,
    `Hist_Wins` TEXT,
    `Hist_Circuits` TEXT,
    `Hist_Start` TEXT,
    `Hist_Other` TEXT,
    `Occupation` VARCHAR(30),
    `DateTime` DATETIME,
    `Access` TINYINT,
    `NextOfKin` VARCHAR(40),
    `LastRaced` DATE,
    `User` VARCHAR(20),
    `UserDat` DATE,
    `SubsPmtToken` VARCHAR(30),
    `SubsPmtDate` DATE,
    KEY `ix_members_kowi_vztid` (`VZTID`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `subs` (
    `SubsID` INT AUTO_INCREMENT PRIMARY KEY,
    `VZTID` INT,
    `ClubID` INT,
    `MemID` INT,
    `ClubName` VARCHAR(6),
    `MemName` VARCHAR(30),
    `Year` VARCHAR(20),
    `Amount` DOUBLE,
    `Dat` DATE,
    `Method` VARCHAR(15),
    `CardSentDat` DATE,
    -- "T" or "F"; the program reads a leading T/t/Y/y as sent.
    `CardSent` CHAR(50),
    `DateTime` DATETIME,
    `Status` TINYINT NOT NULL DEFAULT 0,
    `User` VARCHAR(20),
    `UserDat` DATE,
    KEY `ix_subs_memid` (`MemID`),
    KEY `ix_subs_vztid` (`VZTID`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `raceclass` (
    `RaceClassID` INT AUTO_INCREMENT PRIMARY KEY,
    -- Text although it holds the club's key: the program's field here is a memo.
    `ClubID` TEXT,
    `ClubName` VARCHAR(40),
    `RaceClassName` VARCHAR(20),
    `Description` TEXT,
    `Notes` TEXT,
    `Year` VARCHAR(30),
    `size` VARCHAR(30),
    `Cylinders` VARCHAR(30),
    `Valves` VARCHAR(30),
    `Stroke` VARCHAR(30),
    `Summary` VARCHAR(40),
    `Colours` VARCHAR(40),
    `VZTPages` VARCHAR(50),
    `DateTime` DATETIME,
    `Status` TINYINT NOT NULL DEFAULT 0
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `bikes` (
    `BikeID` INT AUTO_INCREMENT PRIMARY KEY,
    -- Text although it holds the rider's key: the program's field here is a string.
    `VZTID` VARCHAR(9),
    `MemID` INT,
    `MemName` VARCHAR(30),
    `RaceNo` VARCHAR(9),
    `Size` INT,
    `Year` INT,
    `Model` VARCHAR(20),
    `Make` VARCHAR(20),
    `RaceClass` VARCHAR(20),
    `Details` TEXT,
    `BikeHistory` TEXT,
    `DatMod` DATE,
    `DateTime` DATETIME,
    `Status` TINYINT NOT NULL DEFAULT 0,
    `RaceClassID` INT,
    `User` VARCHAR(20),
    `UserDat` DATE,
    KEY `ix_bikes_memid` (`MemID`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `bikemake` (
    `BikeMakeID` INT AUTO_INCREMENT PRIMARY KEY,
    `BikeMake` VARCHAR(20),
    `DateTime` DATETIME,
    `Status` TINYINT NOT NULL DEFAULT 0
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- A club's race series with its fee schedule. Class slot n is free while its name is
-- "---", so a new series starts with every slot free.
CREATE TABLE IF NOT EXISTS `series` (
    `SeriesID` INT AUTO_INCREMENT PRIMARY KEY,
    `SeriesName` VARCHAR(30),
    `ClubID` INT,
    `ClubName` VARCHAR(40),
    `RaceClass1ID` INT,
    `RaceClass2ID` INT,
    `RaceClass3ID` INT,
    `RaceClass4ID` INT,
    `RaceClass5ID` INT,
    `RaceClass6ID` INT,
    `RaceClass7ID` INT,
    `RaceClass8ID` INT,
    `RaceClass9ID` INT,
    `RaceClass10ID` INT,
    `RaceClass11ID` INT,
    `RaceClass12ID` INT,
    `RaceClass13ID` INT,
    `RaceClass14ID` INT,
    `RaceClass15ID` INT,
    `RaceClass16ID` INT,
    `RaceClass17ID` INT,
    `RaceClass18ID` INT,
    `RaceClass19ID` INT,
    `RaceClass20ID` INT,
    `RaceClass21ID` INT,
    `RaceClass22ID` INT,
    `RaceClass23ID` INT,
    `RaceClass24ID` INT,
    `RaceClass25ID` INT,
    `RaceClass26ID` INT,
    `RaceClass27ID` INT,
    `RaceClass28ID` INT,
    `RaceClass29ID` INT,
    `RaceClass30ID` INT,
    `RaceClassName1` VARCHAR(20) DEFAULT '---',
    `RaceClassName2` VARCHAR(20) DEFAULT '---',
    `RaceClassName3` VARCHAR(20) DEFAULT '---',
    `RaceClassName4` VARCHAR(20) DEFAULT '---',
    `RaceClassName5` VARCHAR(20) DEFAULT '---',
    `RaceClassName6` VARCHAR(20) DEFAULT '---',
    `RaceClassName7` VARCHAR(20) DEFAULT '---',
    `RaceClassName8` VARCHAR(20) DEFAULT '---',
    `RaceClassName9` VARCHAR(20) DEFAULT '---',
    `RaceClassName10` VARCHAR(20) DEFAULT '---',
    `RaceClassName11` VARCHAR(20) DEFAULT '---',
    `RaceClassName12` VARCHAR(20) DEFAULT '---',
    `RaceClassName13` VARCHAR(20) DEFAULT '---',
    `RaceClassName14` VARCHAR(20) DEFAULT '---',
    `RaceClassName15` VARCHAR(20) DEFAULT '---',
    `RaceClassName16` VARCHAR(20) DEFAULT '---',
    `RaceClassName17` VARCHAR(20) DEFAULT '---',
    `RaceClassName18` VARCHAR(20) DEFAULT '---',
    `RaceClassName19` VARCHAR(20) DEFAULT '---',
    `RaceClassName20` VARCHAR(20) DEFAULT '---',
    `RaceClassName21` VARCHAR(20) DEFAULT '---',
    `RaceClassName22` VARCHAR(20) DEFAULT '---',
    `RaceClassName23` VARCHAR(20) DEFAULT '---',
    `RaceClassName24` VARCHAR(20) DEFAULT '---',
    `RaceClassName25` VARCHAR(20) DEFAULT '---',
    `RaceClassName26` VARCHAR(20) DEFAULT '---',
    `RaceClassName27` VARCHAR(20) DEFAULT '---',
    `RaceClassName28` VARCHAR(20) DEFAULT '---',
    `RaceClassName29` VARCHAR(20) DEFAULT '---',
    `RaceClassName30` VARCHAR(20) DEFAULT '---',
    `RaceFeeDesc1` CHAR(20),
    `RaceFeeDesc2` CHAR(20),
    `RaceFeeDesc3` CHAR(20),
    `RaceFeeDesc4` CHAR(20),
    `RaceFeeDesc5` CHAR(20),
    `RaceFee1` DOUBLE,
    `RaceFee2` DOUBLE,
    `RaceFee3` DOUBLE,
    `RaceFee4` DOUBLE,
    `RaceFee5` DOUBLE,
    `MiscFeeDesc1` CHAR(20),
    `MiscFeeDesc2` CHAR(20),
    `MiscFeeDesc3` CHAR(20),
    `MiscFeeDesc4` CHAR(20),
    `MiscFee1` DOUBLE,
    `MiscFee2` DOUBLE,
    `MiscFee3` DOUBLE,
    `MiscFee4` DOUBLE,
    `MerchFeeDesc1` CHAR(20),
    `MerchFeeDesc2` CHAR(20),
    `MerchFeeDesc3` CHAR(20),
    `MerchFee1` DOUBLE,
    `MerchFee2` DOUBLE,
    `MerchFee3` DOUBLE,
    `MerchQty1` SMALLINT,
    `MerchQty2` SMALLINT,
    `MerchQty3` SMALLINT,
    `DatStart` DATE,
    `DatEnd` DATE,
    `DateTime` DATETIME,
    `Status` TINYINT NOT NULL DEFAULT 0,
    KEY `ix_series_clubid` (`ClubID`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `events` (
    `EventID` INT AUTO_INCREMENT PRIMARY KEY,
    `EventName` VARCHAR(30),
    `SeriesName` VARCHAR(30),
    `SeriesID` INT,
    `ClubID` INT,
    `ClubName` VARCHAR(40),
    `Dat` DATE,
    `Steward` VARCHAR(20),
    `Starter` VARCHAR(20),
    `Venue` VARCHAR(20),
    `Year` VARCHAR(8),
    `Fee` DOUBLE,
    `Income` INT,
    `Riders` INT,
    `DateTime` DATETIME,
    `Status` TINYINT NOT NULL DEFAULT 0,
    -- 0 created, 1 active, 2 archived.
    `EventState` TINYINT,
    KEY `ix_events_seriesid` (`SeriesID`),
    KEY `ix_events_year` (`Year`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- One race entry: one rider at one event.
CREATE TABLE IF NOT EXISTS `fees` (
    `FeeID` INT AUTO_INCREMENT PRIMARY KEY,
    `VZTID` INT,
    `SeriesID` INT,
    `EventID` INT,
    `ClubID` INT,
    `MemID` INT,
    -- 1 when the money was received.
    `Recon` TINYINT,
    -- 1 when the rider took part.
    `Participated` TINYINT,
    `Status` TINYINT NOT NULL DEFAULT 0,
    `SeriesName` VARCHAR(20),
    `EventName` VARCHAR(30),
    `ClubName` VARCHAR(40),
    `MemName` VARCHAR(30),
    `TransponderA` VARCHAR(20),
    `TransponderB` VARCHAR(20),
    `Token` VARCHAR(40),
    `Amount` DOUBLE,
    `RaceNo` VARCHAR(10),
    `RaceFee1` DOUBLE,
    `RaceFee2` DOUBLE,
    `RaceFee3` DOUBLE,
    `RaceFee4` DOUBLE,
    `RaceFee5` DOUBLE,
    `MiscFee1` DOUBLE,
    `MiscFee2` DOUBLE,
    `MiscFee3` DOUBLE,
    `MiscFee4` DOUBLE,
    `MerchFee1` DOUBLE,
    `MerchFee2` DOUBLE,
    `MerchFee3` DOUBLE,
    `MerchQty1` SMALLINT,
    `MerchQty2` SMALLINT,
    `MerchQty3` SMALLINT,
    `Comment1` VARCHAR(40),
    `Comment2` VARCHAR(40),
    `Dat` DATE,
    `Method` VARCHAR(15),
    `DateTime` DATETIME,
    `RaceClassName1` VARCHAR(20),
    `RaceClassName2` VARCHAR(20),
    `RaceClassName3` VARCHAR(20),
    `RaceClassName4` VARCHAR(20),
    `RaceClassName5` VARCHAR(20),
    `RaceClassName6` VARCHAR(20),
    `RaceClassName7` VARCHAR(20),
    `RaceClassName8` VARCHAR(20),
    `RaceClassName9` VARCHAR(20),
    `RaceClassName10` VARCHAR(20),
    `RaceClassName11` VARCHAR(20),
    `RaceClassName12` VARCHAR(20),
    `RaceClassName13` VARCHAR(20),
    `RaceClassName14` VARCHAR(20),
    `RaceClassName15` VARCHAR(20),
    `RaceClassName16` VARCHAR(20),
    `RaceClassName17` VARCHAR(20),
    `RaceClassName18` VARCHAR(20),
    `RaceClassName19` VARCHAR(20),
    `RaceClassName20` VARCHAR(20),
    `RaceClassName21` VARCHAR(20),
    `RaceClassName22` VARCHAR(20),
    `RaceClassName23` VARCHAR(20),
    `RaceClassName24` VARCHAR(20),
    `RaceClassName25` VARCHAR(20),
    `RaceClassName26` VARCHAR(20),
    `RaceClassName27` VARCHAR(20),
    `RaceClassName28` VARCHAR(20),
    `RaceClassName29` VARCHAR(20),
    `RaceClassName30` VARCHAR(20),
    `BikeID1` VARCHAR(9),
    `BikeID2` VARCHAR(9),
    `BikeID3` VARCHAR(9),
    `BikeID4` VARCHAR(9),
    `BikeID5` VARCHAR(9),
    `BikeID6` VARCHAR(9),
    `BikeID7` VARCHAR(9),
    `BikeID8` VARCHAR(9),
    `BikeID9` VARCHAR(9),
    `BikeID10` VARCHAR(9),
    `BikeID11` VARCHAR(9),
    `BikeID12` VARCHAR(9),
    `BikeID13` VARCHAR(9),
    `BikeID14` VARCHAR(9),
    `BikeID15` VARCHAR(9),
    `BikeID16` VARCHAR(9),
    `BikeID17` VARCHAR(9),
    `BikeID18` VARCHAR(9),
    `BikeID19` VARCHAR(9),
    `BikeID20` VARCHAR(9),
    `BikeID21` VARCHAR(9),
    `BikeID22` VARCHAR(9),
    `BikeID23` VARCHAR(9),
    `BikeID24` VARCHAR(9),
    `BikeID25` VARCHAR(9),
    `BikeID26` VARCHAR(9),
    `BikeID27` VARCHAR(9),
    `BikeID28` VARCHAR(9),
    `BikeID29` VARCHAR(9),
    `BikeID30` VARCHAR(9),
    `Sponsors` CHAR(100),
    `User` VARCHAR(20),
    `UserDat` DATE,
    KEY `ix_fees_eventid` (`EventID`),
    KEY `ix_fees_vztid` (`VZTID`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- The club's hire transponders.
CREATE TABLE IF NOT EXISTS `transponders` (
    `TranID` INT AUTO_INCREMENT PRIMARY KEY,
    `TranCode` CHAR(10),
    `TranNumber` CHAR(10),
    `VZTID` INT,
    `MemID` INT,
    `ClubID` INT,
    `MemName` CHAR(30),
    `RaceNo` VARCHAR(9),
    `LastUsed` DATE,
    `Comment` CHAR(60),
    -- Like every club table; the transponder list shows deleted rows too.
    `Status` TINYINT NOT NULL DEFAULT 0,
    KEY `ix_transponders_code` (`TranCode`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `incident` (
    `IncidentID` INT AUTO_INCREMENT PRIMARY KEY,
    `VZTID` INT,
    `MemID` INT,
    `MemName` VARCHAR(30),
    `Dat` DATE,
    -- The first line of the notes.
    `Summary` CHAR(50),
    `Notes` TEXT,
    `DateTime` DATETIME,
    `Status` TINYINT NOT NULL DEFAULT 0,
    KEY `ix_incident_vztid` (`VZTID`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- Tables that only the backup carries: the program reads none of their columns.

-- Another club's member file, kept in the same shape as the club's own.
CREATE TABLE IF NOT EXISTS `members_joq` LIKE `members_kowi`;

CREATE TABLE IF NOT EXISTS `eventbikes` (
    `EventBikeID` INT AUTO_INCREMENT PRIMARY KEY,
    `EventID` INT,
    `FeeID` INT,
    `BikeID` INT,
    `VZTID` INT,
    `RaceClassName` VARCHAR(20),
    `DateTime` DATETIME
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `eventrace` (
    `EventRaceID` INT AUTO_INCREMENT PRIMARY KEY,
    `EventID` INT,
    `RaceNo` SMALLINT,
    `RaceClassName` VARCHAR(20),
    `RaceName` VARCHAR(30),
    `Laps` SMALLINT,
    `StartTime` TIME
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `help` (
    `HelpID` INT AUTO_INCREMENT PRIMARY KEY,
    `Topic` VARCHAR(50),
    `HelpText` TEXT
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `notes` (
    `NoteID` INT AUTO_INCREMENT PRIMARY KEY,
    `VZTID` INT,
    `ClubID` INT,
    `Dat` DATE,
    `Notes` TEXT,
    `User` VARCHAR(20),
    `UserDat` DATE
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `points` (
    `PointsID` INT AUTO_INCREMENT PRIMARY KEY,
    `VZTID` INT,
    `EventID` INT,
    `SeriesID` INT,
    `RaceClassName` VARCHAR(20),
    `Position` SMALLINT,
    `Points` INT
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- Points awarded for each finishing position.
CREATE TABLE IF NOT EXISTS `racepoints` (
    `RacePointsID` INT AUTO_INCREMENT PRIMARY KEY,
    `ClubID` INT,
    `Position` SMALLINT,
    `Points` INT
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `races` (
    `RaceID` INT AUTO_INCREMENT PRIMARY KEY,
    `EventID` INT,
    `RaceClassName` VARCHAR(20),
    `RaceName` VARCHAR(30),
    `Laps` SMALLINT,
    `Dat` DATE
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `racetiming` (
    `RaceTimingID` INT AUTO_INCREMENT PRIMARY KEY,
    `RaceID` INT,
    `VZTID` INT,
    `Transponder` VARCHAR(20),
    `LapNo` SMALLINT,
    `LapTime` DOUBLE,
    `Position` SMALLINT
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `seriespoints` (
    `SeriesPointsID` INT AUTO_INCREMENT PRIMARY KEY,
    `SeriesID` INT,
    `VZTID` INT,
    `RaceClassName` VARCHAR(20),
    `Points` INT
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;
