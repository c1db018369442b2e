// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "archive/archivereader.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillet {

// The detail line for encryption that the decrypting pass does not take on: it decrypts archives
// and volume sets that start with their RAR signature, so what is left is a self-extracting
// program or an archive whose headers it cannot follow.
inline constexpr const char* kEncryptedRarText =
    "Encrypted self-extracting or unreadable RAR archives cannot be decrypted";

// Makes the reader extraction and counting read an archive through; the RAR reader unless a test
// has put another in its place. An empty factory restores the RAR reader.
using ArchiveReaderFactory = std::function<std::unique_ptr<ArchiveReader>(ArchiveReader::PasswordSource)>;
void SetArchiveReaderFactoryForTesting(ArchiveReaderFactory factory);

// An archived path that cannot leave the extraction directory: empty, "." and ".." components
// and a leading separator are dropped ("/etc/x" -> "etc/x", "../../x" -> "x", "a/../b" -> "a/b").
std::string SafeArchivedPath(const std::string& archived);

// Asks the user for the password of an archive item: the one place where extraction asks.
// Returns the typed text, empty on Cancel.
std::string AskArchivePassword(const std::string& itemName);

// The number of files in the archive (a file spanning volumes counts once), or -1 when it cannot
// be opened or listed at all.
int CountArchiveFiles(const std::string& archive);

// Extracts every entry of the archive starting at `archive` into `extractDir`, reporting under
// `key`. RAR, ZIP, 7z and (compressed) tar archives are told apart by their first bytes; the
// volumes of the others are the numbered pieces of one archive (name.7z.001, name.7z.002, ...).
// Returns the number of entries extracted, or -1 on failure ("Error extracting ..." has been
// reported then, and files extracted before stay). `consumed` receives the volumes read;
// `written`, when given, the full path of every file made, and `present` of those among them that
// were there already with the same bytes. An extraction directory below `root` (the monitor
// directory) is reached from there without following a link.
int ExtractFiles(const std::string& key, std::vector<std::string>& consumed, const std::string& archive,
                 const std::string& extractDir, std::vector<std::string>* written = nullptr,
                 const std::string& root = std::string(), std::vector<std::string>* present = nullptr);

// ExtractFiles, returning the volumes consumed; empty when the extraction failed or extracted
// nothing, so that no volume of a failed archive is ever deleted.
std::vector<std::string> ExtractArchive(const std::string& key, const std::string& archive,
                                        const std::string& extractDir, std::vector<std::string>* written = nullptr,
                                        const std::string& root = std::string(),
                                        std::vector<std::string>* present = nullptr);

// The passwords tried on `archive` before anyone is asked: those its own and its folder's names
// carry, then the lines of the password file.
std::vector<std::string> ArchivePasswordCandidates(const std::string& archive);

} // namespace quillet
