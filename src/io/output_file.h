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
/// (or the target itself when it is a device or a pipe, or a duplicate of standard
/// output's or error's descriptor when the target is the file they write to).
struct OutputFile {
  FILE* fp;               ///< null once finished or discarded
  std::string name;       ///< the name as given, for messages
  std::string path;       ///< the target, its symbolic links followed
  std::string temp_path;  ///< the temporary file; empty when the target is written in place
  FileIdentity target;    ///< what the name reached when the output was opened
  BOOL shared;            ///< fp writes through standard output's or error's own open file
  mode_t mode;            ///< the temporary file's permissions once complete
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

/// Whether a target the user may not write to (no write permission) is replaced all
/// the same. Off by default: hingefit-tools turns it on with --force. The whole
/// process shares the choice, as it shares one command line.
void set_output_replace_read_only(BOOL replace);

/// An empty output record (nothing to finish or discard).
void init_output_file(pOutputFile pof);
/// Makes the temporary file for path (or opens a device or pipe as it is). The
/// temporary file is a new name made with O_EXCL | O_NOFOLLOW, so that nothing planted
/// in the folder is followed or truncated. FALSE with the reason ("cannot open 'X' for
/// writing: ...", "output 'X' is read-only ...") when it cannot be made; then nothing
/// was created.
BOOL open_output_file(pOutputFile pof, const char* path, std::string* p_reason);
/// Opens the target itself for writing as it goes, without truncating it: a file that
/// grows line by line (batch's results), which a killed run must leave readable.
/// Links are followed once, when the name is resolved, and the file is then opened
/// with O_NOFOLLOW; a device or pipe is opened as it is; the file standard output
/// writes to is standard output itself. pof->target is the identity of what was
/// opened (fstat), to compare with the inputs. *p_created tells whether the open made
/// the file. The caller truncates it if it must. FALSE with the reason.
BOOL open_output_stream(pOutputFile pof, const char* path, BOOL readable, BOOL* p_created, std::string* p_reason);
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
/// Refuses an opened output whose target is one of the inputs or another opened
/// output: the check of check_output_paths repeated on what was actually opened, so
/// that a name changed between the check and the open harms nothing.
BOOL check_opened_outputs(const std::vector<OutputFile>& files, const std::vector<std::string>& inputs,
                          std::string* p_reason);
/// Opens every output of a set (null paths are left closed), after check_output_paths
/// and before it check_opened_outputs. FALSE with the reason; then nothing is left
/// open or behind.
BOOL open_output_set(const std::vector<const char*>& paths, const std::vector<std::string>& inputs,
                     std::vector<OutputFile>* p_files, std::string* p_reason);
/// Writes each text to its opened output (texts[i] to files[i]; closed ones are
/// skipped) and puts the set in place: the regular files' texts first, each complete
/// and on disk in its temporary file, then those of devices and pipes (which cannot
/// be taken back), then every temporary file renamed over its target after a last
/// check that the target is still the file that was opened. FALSE with the reason;
/// then no regular target has changed, unless a rename itself failed after others were
/// done. Every file is closed afterwards.
BOOL commit_output_set(std::vector<OutputFile>* p_files, const std::vector<const std::string*>& texts,
                       std::string* p_reason);
/// open_output_set and commit_output_set of whole texts.
BOOL write_output_set(const std::vector<OutputText>& outputs, const std::vector<std::string>& inputs,
                      std::string* p_reason);

}  // namespace hingefit
