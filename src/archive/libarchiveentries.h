// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/archivereader.h"

#include <string>
#include <vector>

struct archive;
struct archive_entry;

namespace quillet {

// What the two libarchive readers share: the entry a header describes and the copy of an entry's
// data blocks to a sink.

std::string CopyLibraryText(const char* text);

// The name a password prompt shows: the last component, without a directory's trailing separator.
std::string LastComponent(std::string path);

// Path, kind and size of the entry; untypedIsFile: the format has no other entry without a type.
void ReadEntryHeader(archive_entry* header, bool untypedIsFile, ArchiveEntry& entry);

enum class BlockCopy {
    Done,          // the entry's data ended
    LibraryFailed, // the library reported an error (its text is the caller's to take)
    Stopped,       // the sink refused (error cleared) or the data was bad (error set)
};
BlockCopy CopyDataBlocks(archive* handle, const ArchiveReader::DataSink& sink, std::string& error);

// The passwords a reader gives the library: the candidates, then one question to the user per
// archive. Every copy is wiped when it is replaced or dropped.
struct PasswordPrompt {
    explicit PasswordPrompt(ArchiveReader::PasswordSource askUser);
    ~PasswordPrompt();
    PasswordPrompt(const PasswordPrompt&) = delete;
    PasswordPrompt& operator=(const PasswordPrompt&) = delete;

    void SetCandidates(std::vector<std::string> passwords);
    // A new archive: forgets the answer, and the user may be asked again.
    void Restart();
    // The library's passphrase callback: asks the user about `item` once; nullptr for no answer.
    const char* AskOnce(const std::string& item);

    ArchiveReader::PasswordSource source;
    std::vector<std::string> candidates;
    std::string password; // kept alive while the library holds its pointer
    bool asked = false;
};

} // namespace quillet
