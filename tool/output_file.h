// Reading an input whole and writing an output: the one writer every
// command that writes goes through.
#pragma once
#include <string>
#include <vector>

// The whole file at path; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

// The one way the tool writes an output. To a new path or a regular file
// (a link followed to the file it names, the link kept): through a
// temporary file beside it, flushed, and a rename, so that a failure or an
// interruption leaves the previous file as it was and no partial one. To
// a FIFO or a character device: written through. "-" is standard output.
// A folder or any other kind of file is refused.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error);

// Whether output names one of inputs (the same file, by any path); error
// then says so.
bool OverwritesInput(const std::string& output, const std::vector<std::string>& inputs, std::string& error);
