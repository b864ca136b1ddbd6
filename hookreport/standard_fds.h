// The standard descriptors 0, 1 and 2 as the program found them. One that is closed
// (`hookreport >&-`) is opened on /dev/null at once, before any file is opened, so that no
// file opened later takes its number: an input opened as descriptor 1 would be taken for
// stdout, and an output opened as descriptor 2 would get the warnings written into it.
#ifndef HOOKREPORT_STANDARD_FDS_H_
#define HOOKREPORT_STANDARD_FDS_H_

namespace hookreport {

struct StandardFds {
  bool closed[3] = {};  // by descriptor: closed at the start
};

// Call first, before anything is opened.
StandardFds HoldStandardFds();

}  // namespace hookreport

#endif  // HOOKREPORT_STANDARD_FDS_H_
