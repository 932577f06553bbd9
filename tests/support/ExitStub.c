/* Stands in for a server library whose start-up ends the process: its mysql_server_init
   calls exit(3). */
#include <stdlib.h>

int mysql_server_init(int argc, char** argv, char** groups) {
    (void)argc;
    (void)argv;
    (void)groups;
    exit(3);
}
