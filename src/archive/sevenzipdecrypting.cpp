// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/sevenzipdecrypting.h"

#include "archive/rarcrypto.h"
#include "archive/rardecrypt.h"

namespace quillet {

std::string ChooseSevenZipPassword(PasswordPrompt& prompt, const std::string& item, const SevenZipFits& fits)
{
    if (!prompt.password.empty() && fits(prompt.password) != SevenZipPasswordFit::NoMatch)
        return prompt.password;
    const std::string* unjudged = nullptr;
    for (const std::string& candidate : prompt.candidates) {
        const SevenZipPasswordFit fit = fits(candidate);
        if (fit == SevenZipPasswordFit::Match)
            return prompt.password = candidate;
        if (fit == SevenZipPasswordFit::Unknown && !unjudged)
            unjudged = &candidate;
    }
    if (unjudged)
        return prompt.password = *unjudged;
    // The user is asked once per archive; a known password that does not fit is then simply wrong.
    if (prompt.asked || !prompt.source)
        return prompt.password;
    prompt.asked = true;
    std::string answer = prompt.source(item);
    if (answer.empty())
        return {};
    WipeString(prompt.password);
    prompt.password = std::move(answer);
    return prompt.password;
}

SevenZipDecrypting::SevenZipDecrypting(const std::vector<std::string>& volumes, std::vector<std::string>& consumed)
    : m_pieces(volumes, consumed)
    , m_decryptor(m_pieces)
    , m_stream(m_pieces, m_decryptor.Plain())
{
}

SevenZipDecrypting::~SevenZipDecrypting() = default;

std::unique_ptr<SevenZipDecrypting> SevenZipDecrypting::Start(const std::vector<std::string>& volumes,
                                                              std::vector<std::string>& consumed, bool listOnly,
                                                              PasswordPrompt& prompt, const std::string& item,
                                                              SevenZipDecryptResult& result)
{
    result = {};
    std::unique_ptr<SevenZipDecrypting> step(new SevenZipDecrypting(volumes, consumed));
    std::string error;
    if (!step->m_pieces.Measure(error))
        return nullptr; // the library's own open says what is wrong
    const SevenZipEncryption encryption = step->m_decryptor.Detect();
    if (encryption == SevenZipEncryption::None)
        return nullptr;
    if (encryption == SevenZipEncryption::Files && listOnly) {
        // The names are plain, so nobody is asked; but some folders (BCJ2) are unpacked even to
        // be skipped, which needs the data decrypted: a candidate that fits is taken.
        const SevenZipDecryptResult quiet = step->m_decryptor.Build([&](const SevenZipFits& fits) {
            for (const std::string& candidate : prompt.candidates)
                if (fits(candidate) != SevenZipPasswordFit::NoMatch)
                    return candidate;
            return std::string();
        });
        return quiet.status == SevenZipDecryptStatus::Ok ? std::move(step) : nullptr;
    }
    result = step->m_decryptor.Build(
        [&](const SevenZipFits& fits) { return ChooseSevenZipPassword(prompt, item, fits); });
    // The same lines as for other encrypted archives.
    if (result.status == SevenZipDecryptStatus::NoPassword)
        result.message = kRarNoPasswordText;
    else if (result.status == SevenZipDecryptStatus::WrongPassword)
        result.message = kRarWrongPasswordText;
    return step;
}

} // namespace quillet
