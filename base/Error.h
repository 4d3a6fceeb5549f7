#pragma once

#include <stdexcept>
#include <string>

namespace base {

// The message-carrying error that every failure a user can meet is raised as. Its text is what the user
// reads, so it says what went wrong in words a user can act on. The window's Generate shows the text of any
// std::exception; deriving from std::runtime_error keeps that true for ours.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stream could not store every byte it was given: memory ran out, or the stream's size limit was reached.
class StreamError : public Error {
 public:
  using Error::Error;
};

}  // namespace base
