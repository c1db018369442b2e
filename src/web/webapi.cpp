// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/webapi.h"

#include "app/jsonline.h"
#include "app/settingsstore.h"
#include "control/passnotice.h"
#include "control/session.h"
#include "web/webfrontend.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <optional>

namespace quillet {

namespace {

// Answers the web page's calls by reading the session or driving its controller and list. Get and
// Post match the split path and either answer directly or hand on to a private method; results are
// JSON with an HTTP status. Rows and questions are named by ids from WebFrontEnd, and a row id is
// turned into an index afresh at each call because rows move. With a browser connected, go and
// rescan are queued for the event loop and answered with 202, so that a question they raise can be
// answered by a later Post.
WebApi::Result Error(int status, const std::string& text)
{
    return {status, JsonLine().Text("error", text).Finish()};
}

const char* StateName(ControllerState state)
{
    // There is no default case, so a compiler can warn when a state has no name here; such a value
    // would go out as "idle".
    switch (state) {
    case ControllerState::Idle:
        return "idle";
    case ControllerState::Scanning:
        return "scanning";
    case ControllerState::Processing:
        return "processing";
    case ControllerState::Paused:
        return "paused";
    case ControllerState::CountingDown:
        return "countingDown";
    }
    return "idle";
}

// "&Pause" reads "Pause" on a button without mnemonics.
std::string Caption(ControllerState state)
{
    std::string caption = GoCaption(state);
    std::erase(caption, '&');
    return caption;
}

std::optional<QJsonObject> ParseObject(const std::string& body)
{
    // A POST without a body counts as an object with no fields, so the caller's own check decides:
    // SetMonitorDir then answers "A directory is needed" and does not complain about JSON.
    if (body.empty())
        return QJsonObject();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A name given as text, or as its bytes in hexadecimal under the key + "Bytes" (names that are not UTF-8).
std::optional<std::string> NameField(const QJsonObject& object, const QString& key)
{
    // The bytes win when both keys are there. With "directoryBytes" as "2f746d70" the result is
    // "/tmp".
    const QJsonValue bytes = object.value(key + QStringLiteral("Bytes"));
    if (bytes.isString()) {
        const QByteArray hex = bytes.toString().toLatin1();
        if (hex.size() % 2 != 0 || hex.contains('\0'))
            return std::nullopt;
        // QByteArray::fromHex skips characters that are not hex digits, so a mistyped name would
        // turn into another name instead of being refused.
        for (const char c : hex)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
        return QByteArray::fromHex(hex).toStdString();
    }
    const QJsonValue text = object.value(key);
    if (!text.isString())
        return std::nullopt;
    return text.toString().toStdString();
}

} // namespace

void WebApi::Later(std::function<void()> command)
{
    QTimer::singleShot(0, &m_context, std::move(command));
}

WebApi::WebApi(Session& session, WebFrontEnd& frontEnd, SettingsStore& settings)
    : m_session(session)
    , m_frontEnd(frontEnd)
    , m_settings(settings)
{
}

std::string WebApi::StateJson() const
{
    const Controller& controller = m_session.GetController();
    MonitorDirBox& box = m_session.MonitorBox();
    std::string history = "[";
    for (const std::string& entry : box.Entries()) {
        if (history.size() > 1)
            history += ',';
        // One element per entry; an object keeps the escaped form and the bytes together.
        history += JsonLine().Text("directory", entry).Finish();
    }
    history += "]";
    const MainList& list = m_session.List();
    const bool passOver = m_session.PassOver();
    // Stays 0 until the pass is over: passOver is part of the loop condition, so no row is looked
    // at before that.
    int needYou = 0;
    for (int row = 0; passOver && row < list.Count(); ++row)
        needYou += RowNeedsUser(list, row);
    return JsonLine()
        .Text("state", StateName(controller.State()))
        .Text("caption", Caption(controller.State()))
        .Text("statusText", controller.StatusText())
        .Text("monitorDir", box.Text())
        .Raw("history", history)
        .Bool("busy", controller.Busy())
        .Bool("verifyOnly", controller.VerifyOnly())
        .Bool("passOver", passOver)
        .Integer("needYou", needYou)
        .Raw("prompts", m_frontEnd.PromptsJson())
        .Finish();
}

std::string WebApi::RowsJson() const
{
    const MainList& list = m_session.List();
    std::string rows = "[";
    for (int row = 0; row < list.Count(); ++row) {
        if (row > 0)
            rows += ',';
        rows += m_frontEnd.RowJson(row);
    }
    return rows + "]";
}

std::string WebApi::SetsJson() const
{
    return JsonLine().Raw("sets", RowsJson()).Finish();
}

std::string WebApi::HelloJson() const
{
    return JsonLine().Text("event", "hello").Raw("state", StateJson()).Raw("sets", RowsJson()).Finish();
}

// Turns the id in a path into a row index, or -1 when it is malformed or no longer belongs to a
// row. Eighteen digits at most, 999999999999999999, fit both std::stoull and a signed long long,
// so neither the conversion here nor the cast in RowCommand can overflow.
int WebApi::RowOf(const std::string& id) const
{
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return m_frontEnd.RowOf(std::stoull(id));
}

WebApi::Result WebApi::Get(const std::vector<std::string>& path) const
{
    if (path.size() == 1 && path[0] == "state")
        return {200, StateJson()};
    if (path.size() == 1 && path[0] == "sets")
        return {200, SetsJson()};
    if (path.size() == 3 && path[0] == "sets" && path[2] == "details")
        return Details(path[1]);
    return Error(404, "No such call");
}

WebApi::Result WebApi::Details(const std::string& id) const
{
    const int row = RowOf(id);
    if (row < 0)
        return Error(404, "No such set");
    const MainList& list = m_session.List();
    return {200, JsonLine()
                     .Integer("id", static_cast<long long>(m_frontEnd.RowId(row)))
                     .Text("name", list.Key(row))
                     .Text("details", list.Set(row).details)
                     .Finish()};
}

WebApi::Result WebApi::Post(const std::vector<std::string>& path, const std::string& body)
{
    Controller& controller = m_session.GetController();
    if (path.size() == 1 && path[0] == "go") {
        // Go may ask whether to verify only, and a browser answers that in the page: the answer
        // is awaited after this request has been answered, not inside it.
        if (m_frontEnd.Browsers() > 0) {
            Later([this] { m_session.GetController().OnGo(); });
            // The state sent with the 202 is the one before Go has acted; what follows reaches the
            // page as events.
            return {202, StateJson()};
        }
        controller.OnGo();
        return {200, StateJson()};
    }
    if (path.size() == 1 && path[0] == "stop") {
        // Stop is what the Go button offers during the restart countdown.
        if (controller.State() != ControllerState::CountingDown)
            return Error(409, "Only the restart countdown can be stopped");
        // The same call serves "go"; the state check above keeps a late "stop" from acting as an
        // ordinary press of Go.
        controller.OnGo();
        return {200, StateJson()};
    }
    if (path.size() == 1 && path[0] == "monitor-dir")
        return SetMonitorDir(body);
    if (path.size() == 1 && path[0] == "clear-history") {
        m_settings.ClearHistory();
        m_session.MonitorBox().Clear();
        return {200, StateJson()};
    }
    if (path.size() == 1 && path[0] == "remove-done") {
        MainList& list = m_session.List();
        // Goes from the last row up, because removing a row moves those behind it down by one.
        // With rows 1 and 2 done, going forward would remove 1, leave the old row 2 at index 1 and
        // step past it.
        for (int row = list.Count() - 1; row >= 0; --row)
            if (list.Status(row) == "Done" || list.Status(row) == "Already Verified")
                list.Remove(row);
        return {200, SetsJson()};
    }
    if (path.size() == 3 && path[0] == "sets")
        return RowCommand(path[1], path[2]);
    if (path.size() == 2 && path[0] == "prompts")
        return AnswerPrompt(path[1], body);
    return Error(404, "No such call");
}

WebApi::Result WebApi::SetMonitorDir(const std::string& body)
{
    const Controller& controller = m_session.GetController();
    if (IsRunning(controller.State()) || controller.State() == ControllerState::Paused || controller.Busy())
        return Error(409, "The monitor directory cannot change while a pass runs");
    const auto object = ParseObject(body);
    if (!object)
        return Error(400, "The body is not a JSON object");
    const auto directory = NameField(*object, QStringLiteral("directory"));
    // A name given as bytes can hold a zero, such as "2f7400"; as a C string the path would end
    // there and name another directory.
    if (!directory || directory->empty() || directory->find('\0') != std::string::npos)
        return Error(400, "A directory is needed");
    m_session.MonitorBox().SetText(*directory);
    return {200, StateJson()};
}

WebApi::Result WebApi::RowCommand(const std::string& id, const std::string& command)
{
    const int row = RowOf(id);
    if (row < 0)
        return Error(404, "No such set");
    MainList& list = m_session.List();
    Controller& controller = m_session.GetController();
    if (command == "rescan") {
        if (controller.Busy())
            return Error(409, "Another set is being processed");
        if (m_frontEnd.Browsers() > 0) {
            // Rows may be inserted or removed before the timer fires, so the id is kept, not the
            // index. If a row above goes, row 3 is found again as row 2; if the row itself goes,
            // RowOf gives -1 and the rescan is dropped.
            const std::uint64_t rowId = m_frontEnd.RowId(row);
            Later([this, rowId] {
                const int now = m_frontEnd.RowOf(rowId);
                if (now >= 0)
                    m_session.GetController().OnRescan(now);
            });
            return {202, m_frontEnd.RowJson(row)};
        }
        controller.OnRescan(row);
        return {200, m_frontEnd.RowJson(row)};
    }
    // Unlike rescan, the check here looks at this row alone, so another set being processed does
    // not refuse the command.
    if (command == "remove" || command == "delete-files") {
        if (list.Set(row).inProgress)
            return Error(409, "The set is being processed");
        if (command == "remove")
            list.Remove(row);
        else
            controller.DeleteFilesOfRow(row);
        // The row may be gone by now, so the answer carries the id from the path and not
        // RowJson(row). RowOf has already accepted the text, so std::stoull cannot throw.
        return {200, JsonLine().Integer("id", static_cast<long long>(std::stoull(id))).Finish()};
    }
    return Error(404, "No such command");
}

WebApi::Result WebApi::AnswerPrompt(const std::string& id, const std::string& body)
{
    // The same digit rule as in RowOf, so std::stoull below cannot throw; a malformed id gets the
    // same 404 as a question that is gone.
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
        return Error(404, "No such question");
    const auto object = ParseObject(body);
    if (!object)
        return Error(400, "The body is not a JSON object");
    WebFrontEnd::PromptAnswer given;
    // Missing fields and fields of the wrong type fall back to defaults. A body of {} therefore
    // gives button 0, which WebFrontEnd refuses for an "ask" question, and an empty password,
    // which it takes as an answer.
    given.cancel = object->value(QStringLiteral("cancel")).toBool(false);
    given.password = object->value(QStringLiteral("password")).toString().toStdString();
    given.button = object->value(QStringLiteral("button")).toInt(0);
    given.dontAskAgain = object->value(QStringLiteral("dontAskAgain")).toBool(false);
    const auto answer = m_frontEnd.AnswerPrompt(std::stoull(id), given);
    std::fill(given.password.begin(), given.password.end(), '\0');
    switch (answer) {
    case WebFrontEnd::Answer::Taken:
        return {200, JsonLine().Bool("answered", true).Finish()};
    case WebFrontEnd::Answer::Invalid:
        return Error(400, "Not an answer to that question");
    case WebFrontEnd::Answer::Unknown:
        break;
    }
    return Error(404, "No such question");
}

} // namespace quillet
