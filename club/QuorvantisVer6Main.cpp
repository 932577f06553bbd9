/*
 * Passes the command line on and exits with the program's answer.
 */
#include "club/QuorvantisVer6.h"

int main(int argc, char** argv) {
    return club::RunQuorvantisVer6(argc, argv);
}
