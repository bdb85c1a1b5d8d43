// torvanel: the desktop application.
#include <zq/shell/run.hpp>

int main() { return zq::shell::run(); }
