// Compiled with one wing's include path only, to show that a header of another wing is out of
// its reach: the build of this file is expected to fail for want of PROBE_HEADER.
#include PROBE_HEADER
