/* A C program that calls the installed acquisition library alone: the base library under it
 * must be found through the acquisition library itself. */
#include <qelacq.h>
#include <stdio.h>

int main(void)
{
    /* a 51-byte wire packet holds a time stamp and two bundles */
    unsigned n = PktNumBundles(51);
    printf("%u bundles\n", n);
    return n == 2 ? 0 : 1;
}
