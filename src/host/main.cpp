/*
 * Passes the command line to runHost and returns its exit status.
 */
#include "host_startup.h"

int main(int argc, char** argv)
{
    return runHost(argc, argv);
}
