// The whole program, for main.cpp.
#ifndef HOOKREPORT_CLI_H_
#define HOOKREPORT_CLI_H_

namespace hookreport {

// Parses argv, reads the files, writes the reports, prints errors and warnings on stderr.
// Returns the exit status (0, 1 or 2).
int Main(int argc, char** argv);

}  // namespace hookreport

#endif  // HOOKREPORT_CLI_H_
