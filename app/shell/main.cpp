// torvanel: the desktop application.
#include <zq/shell/run.hpp>

int main(int argc, char** argv) { return zq::shell::run(argc, argv); }
