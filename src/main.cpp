// Quorvane: program entry. The GTK shell drives the start; lib::run owns the
// order of it and never returns.
#include "lib/api.hpp"
#include "shell_gtk/shell.hpp"

int main(int argc, char** argv) {
  static shell_gtk::Shell shell(argc, argv);
  lib::run(shell);
}
