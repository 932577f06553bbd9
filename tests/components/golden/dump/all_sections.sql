-- Vorlo version: 9.2.6
-- MySQL server version: (masked)
-- MySQL client version: (masked)
-- Script date (masked)
-- ---------------------------------------------------------------------- 
-- Server: 127.0.0.1
-- Database: qv_dump_matchesgoldenfile_all_sections

/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;
/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;
/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;
/*!40101 SET NAMES latin1 */;
/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;
/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;
/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE, TIME_ZONE='+00:00' */;
-- 
-- Database qv_dump_matchesgoldenfile_all_sections structure
-- 

USE mysql;
DROP DATABASE IF EXISTS qv_dump_matchesgoldenfile_all_sections;
CREATE DATABASE qv_dump_matchesgoldenfile_all_sections;
USE qv_dump_matchesgoldenfile_all_sections;

-- 
-- StoredProc count_riders
-- 

DELIMITER $$
DROP PROCEDURE IF EXISTS count_riders $$
/*!50003 SET @SAVED_SQL_MODE=@@SQL_MODE, SQL_MODE='STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION' */ $$
CREATE DEFINER=`qv_admin`@`127.0.0.1` PROCEDURE `count_riders`(OUT n INT)
BEGIN SELECT COUNT(*) INTO n FROM riders; END $$
/*!50003 SET SQL_MODE=@SAVED_SQL_MODE */ $$
DELIMITER ;


-- 
-- Table structure for table empty_t
-- 

DROP TABLE IF EXISTS empty_t;
CREATE TABLE `empty_t` (
  `id` int(11) DEFAULT NULL,
  `note` text DEFAULT NULL
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_swedish_ci;

-- 
-- Dumping data for table empty_t
-- 

-- 
-- Table structure for table riders
-- 

DROP TABLE IF EXISTS riders;
CREATE TABLE `riders` (
  `id` int(11) NOT NULL,
  `name` varchar(40) DEFAULT NULL,
  `born` date DEFAULT NULL,
  `fee` decimal(8,2) DEFAULT NULL,
  `photo` varbinary(16) DEFAULT NULL,
  `stamp` datetime(6) DEFAULT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_swedish_ci;

-- 
-- Dumping data for table riders
-- 

LOCK TABLES riders WRITE;
INSERT INTO riders VALUES
 (1,'Ann O\'Neil','1980-02-03',12.50,'\0ÿA','2024-05-06 07:08:09.123456'),
 (2,'Bo\\Li',NULL,-3.00,'','2024-05-06 07:08:09.000000'),
 (3,NULL,'0000-00-00',NULL,NULL,NULL);
UNLOCK TABLES;

-- 
-- Table structure for table rider_names
-- 

DROP VIEW IF EXISTS rider_names;
CREATE ALGORITHM=UNDEFINED DEFINER=`qv_admin`@`127.0.0.1` SQL SECURITY DEFINER VIEW `rider_names` AS select `riders`.`name` AS `name` from `riders`;

DELIMITER $$
-- 
-- Trigger riders_bi
-- 

/*!50003 SET @SAVED_SQL_MODE=@@SQL_MODE, SQL_MODE='STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION' */ $$
CREATE TRIGGER riders_bi BEFORE INSERT ON riders FOR EACH ROW
BEGIN SET NEW.name = TRIM(NEW.name); END $$
/*!50003 SET SQL_MODE=@SAVED_SQL_MODE */ $$

DELIMITER ;

/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;
/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;
/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;
/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;
/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;
/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;
