// A program that uses the installed library as an application would.
#include <qelbase.h>
#include <cstdio>

int main()
{
    BaseInit();
    return flVerbosity == 0xE000 ? 0 : 1;
}
