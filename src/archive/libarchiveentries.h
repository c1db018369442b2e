#pragma once

#include "archive/archivereader.h"

#include <string>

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

} // namespace quillet
