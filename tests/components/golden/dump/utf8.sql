-- Vorlo version: 9.2.6
-- MySQL server version: (masked)
-- MySQL client version: (masked)
-- Script date (masked)
-- ---------------------------------------------------------------------- 
-- Server: 127.0.0.1
-- Database: qv_dump_matchesgoldenfile_utf8

/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;
/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;
/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;
/*!40101 SET NAMES utf8 */;
/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;
/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;
/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE, TIME_ZONE='+00:00' */;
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
 (1,'Ann O\'Neil','1980-02-03',12.50,0x00FF41,'2024-05-06 07:08:09.123456'),
 (2,'Bo\\Li',NULL,-3.00,'','2024-05-06 07:08:09.000000'),
 (3,NULL,'0000-00-00',NULL,NULL,NULL),
 (7,'Zoë Ærø',NULL,NULL,NULL,NULL);
UNLOCK TABLES;

/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;
/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;
/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;
/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;
/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;
/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;
