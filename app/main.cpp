/*
 * Passes the command line on and returns the program's exit code.
 */
#include "app/KalvaroApp.h"

int main(int argc, char** argv) {
    return CKalvaroApp::Run(argc, argv);
}
