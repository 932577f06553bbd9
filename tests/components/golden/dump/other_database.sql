-- Vorlo version: 9.2.6
-- MySQL server version: (masked)
-- MySQL client version: (masked)
-- Script date (masked)
-- ---------------------------------------------------------------------- 
-- Server: 127.0.0.1
-- Database: qv_dump_matchesgoldenfile_other_database

/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;
/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;
/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;
/*!40101 SET NAMES latin1 */;
/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;
/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;
/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE, TIME_ZONE='+00:00' */;
-- 
-- Table structure for table `qv_dump_other_db`.`bikes`
-- 

DROP TABLE IF EXISTS `qv_dump_other_db`.`bikes`;
CREATE TABLE `qv_dump_other_db`.`bikes` (
  `id` int(11) NOT NULL,
  `make` varchar(20) DEFAULT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_swedish_ci;

-- 
-- Dumping data for table `qv_dump_other_db`.`bikes`
-- 

LOCK TABLES `qv_dump_other_db`.`bikes` WRITE;
INSERT INTO `qv_dump_other_db`.`bikes` VALUES
 (1,'Rotax');
UNLOCK TABLES;

/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;
/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;
/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;
/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;
/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;
/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;
