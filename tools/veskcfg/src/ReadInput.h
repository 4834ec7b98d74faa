// Reading a whole input that the user named: a file, or standard input as "-". Failures are told
// in the words of the system (No such file or directory, Is a directory, Permission denied).

#ifndef VESKCFG_READ_INPUT_H_
#define VESKCFG_READ_INPUT_H_

#include <string>

namespace veskcfg {

// The name that messages give the input: "standard input" for "-", else the file's name.
std::string inputName(const std::string& file);

// Reads all of file ("-" for standard input) into bytes: true, or false with the reason in error.
bool readInput(const std::string& file, std::string& bytes, std::string& error);

}  // namespace veskcfg

#endif  // VESKCFG_READ_INPUT_H_
