// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The decrypting step as the ZIP/7z/tar reader puts it in front of libarchive: it recognises an
// encrypted 7z archive, chooses its password from the candidates and the one question, and then
// feeds the library the plain archive.

#include "archive/libarchiveentries.h"
#include "archive/sevenzipdecrypt.h"
#include "archive/sevenzipsource.h"
#include "archive/sevenzipstream.h"

#include <memory>
#include <string>
#include <vector>

struct archive;

namespace quillet {

// The prompt's password for `item`: the one already known if it fits, else the first candidate
// that fits (one that cannot be judged only when none fits), else one question to the user.
std::string ChooseSevenZipPassword(PasswordPrompt& prompt, const std::string& item, const SevenZipFits& fits);

class SevenZipDecrypting {
public:
    // Null when the archive needs no decrypting (or is not one this step reads: the library then
    // reads it as it is). Otherwise `result` tells whether the plain archive could be made, with
    // the line for the user. When
    // only listing follows and just the file data is encrypted, nobody is asked: without a
    // candidate that fits, the archive is listed as it is.
    static std::unique_ptr<SevenZipDecrypting> Start(const std::vector<std::string>& volumes,
                                                     std::vector<std::string>& consumed, bool listOnly,
                                                     PasswordPrompt& prompt, const std::string& item,
                                                     SevenZipDecryptResult& result);
    ~SevenZipDecrypting();

    // Makes the plain archive the handle's input.
    bool Attach(archive* handle) { return m_stream.Attach(handle); }
    bool PasswordVerified() const { return m_decryptor.PasswordVerified(); }

private:
    SevenZipDecrypting(const std::vector<std::string>& volumes, std::vector<std::string>& consumed);
    SevenZipPieces m_pieces;
    SevenZipDecryptor m_decryptor;
    SevenZipPlainStream m_stream;
};

} // namespace quillet
