// The program entry: everything it does is in the core's main module.
#include "game/main.h"

int main(int argc, char **argv)
{
    WinMain(argc, argv);
}
