#include "main/startup.h"

int main(int argc, char** argv) {
    return yuvo::run_desktop_app(argc, argv);
}
