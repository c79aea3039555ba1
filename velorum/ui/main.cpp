// Velorum: the emission-test lane's main program.
#include "ui/VelorumProgram.h"

int main(int argc, char** argv) {
    return WinMain(argc, argv);
}
