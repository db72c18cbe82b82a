// Writing results without harming the files already there: an output is never one
// of the inputs, it is formed in a temporary file beside its target and renamed
// over the target only once it is complete, and a set of outputs is written whole
// or not at all.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "types.h"

namespace hingefit {

/// What a path names as a file. An existing file is its device and inode (reached
/// through symbolic links and ".."); a file that does not exist yet is the device and
/// inode of the folder it would be made in together with its last name.
struct FileIdentity {
  BOOL exists;
  BOOL in_place;  ///< an existing device, pipe or socket: written where it is, never compared
  dev_t dev;
  ino_t ino;
  std::string name;  ///< last name of the path when it does not exist yet, else empty
};
using pFileIdentity = FileIdentity*;

/// An output being formed: text goes to fp, a temporary file in the target's folder
/// (or the target itself when it is a device or a pipe).
struct OutputFile {
  FILE* fp;               ///< null once finished or discarded
  std::string name;       ///< the name as given, for messages
  std::string path;       ///< the target, its symbolic links followed
  std::string temp_path;  ///< the temporary file; empty when the target is written in place
};
using pOutputFile = OutputFile*;

/// One output of a set: the name to write and its whole text.
struct OutputText {
  const char* path;
  std::string text;
};

/// Finds what path names. FALSE with the reason when the name is empty or the folder
/// it would be made in cannot be reached.
BOOL identify_file(pFileIdentity p_identity, const char* path, std::string* p_reason);
/// The identity of a file already open (an input as it was read).
BOOL identify_open_file(pFileIdentity p_identity, FILE* fp);
/// TRUE when both name one file that writing could harm: devices and pipes never count.
BOOL is_same_file(const FileIdentity& a, const FileIdentity& b);

/// An empty output record (nothing to finish or discard).
void init_output_file(pOutputFile pof);
/// Makes the temporary file for path (or opens a device or pipe as it is). FALSE with
/// the reason ("cannot open 'X' for writing: ...") when it cannot be made; then
/// nothing was created.
BOOL open_output_file(pOutputFile pof, const char* path, std::string* p_reason);
/// Flushes and closes the text, making sure it reached the disk. FALSE with the
/// reason ("cannot write 'X'") when any write failed; the temporary file is removed then.
BOOL finish_output_file(pOutputFile pof, std::string* p_reason);
/// Finishes the output and renames it over its target. FALSE with the reason when it
/// cannot be finished or renamed; the target is then as it was and nothing is left behind.
BOOL commit_output_file(pOutputFile pof, std::string* p_reason);
/// Closes the output and removes its temporary file: the target stays as it was.
/// Harmless on an output already committed or discarded.
void discard_output_file(pOutputFile pof);

/// Refuses a set of outputs where one would replace an input or two name one file.
/// Null entries of outputs are skipped. FALSE with the reason.
BOOL check_output_paths(const std::vector<const char*>& outputs, const std::vector<std::string>& inputs,
                        std::string* p_reason);
/// Writes every output through its own temporary file and renames them all only when
/// every one is complete, after check_output_paths on the set. FALSE with the reason;
/// then no target has changed, unless a rename itself failed after others were done
/// (renames within a folder fail only when the folder is taken away meanwhile).
BOOL write_output_set(const std::vector<OutputText>& outputs, const std::vector<std::string>& inputs,
                      std::string* p_reason);

}  // namespace hingefit
