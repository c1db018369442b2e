// SPDX-License-Identifier: GPL-3.0-or-later
// The user's pipeline with the built program: the program run when a set or a pass is done, the
// webhooks and the metrics endpoint.
#include "app/settingsstore.h"
#include "checksum/crc32.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quillet::test {
namespace {

// Runs the built program over small trees of checksum sets and checks what reaches the outside:
// the commands it starts, the webhooks it posts and the metrics it serves. Each test builds a
// PipelineTree, writes settings into its q.conf and only then starts the program, which is pointed
// at that file through QUILLET_CONFIG. What comes back is read from the program's output and from
// files of JSON lines, written by record.py for commands and by receiver.py for webhooks. Runs
// that end by themselves go through Once(); those that hang or keep serving run in the background
// and are ended with SIGTERM.
const std::string kData = QUILLET_PROJECT_DIR "/tests/data/integration/";

bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

// One line of a checksum list. The part after the name needs 12 bytes: a space, eight hex digits,
// CR, LF and the closing zero, so 16 are enough whatever the checksum is.
std::string SfvLine(const std::string& name, const std::string& content)
{
    char crc[16];
    std::snprintf(crc, sizeof crc, " %08X\r\n", Crc32(content.data(), content.size()));
    return name + crc;
}

// The records hold arguments, paths and environment values as lower-case hex, because a JSON
// string cannot carry bytes that are not UTF-8. Expected values go through here before they are
// compared.
std::string Hex(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toHex().toStdString();
}

// Parses one object per line and skips empty lines. A line that is not an object fails the test
// but still adds an empty object, so the number of entries stays the number of lines that were not
// empty.
std::vector<QJsonObject> JsonLines(const std::string& text)
{
    std::vector<QJsonObject> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        // On a last line without a newline `end` is npos; the count is then huge, and substr cuts
        // it to what is left of the text.
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.empty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        EXPECT_TRUE(doc.isObject()) << line;
        lines.push_back(doc.object());
    }
    return lines;
}

// A missing key or a value that is not a string gives an empty text, so a wrong record shows up as
// a failed comparison.
std::string Str(const QJsonValue& value)
{
    return value.toString().toStdString();
}

// A monitor tree of checksum sets, its settings file and the way to run the program over it.
struct PipelineTree {
    // Has to stay the first member: the initializers of `monitor` and `settings` below already ask
    // it for paths.
    TempDir work;
    std::string monitor = work.File("dl");
    // The same q.conf that Command() names in QUILLET_CONFIG. The tests call setters and nothing
    // else before a run, so they count on each value being in the file by then.
    SettingsStore settings{work.File("q.conf")};

    // `sub` is empty or ends in "/", since the file names are appended to it directly. A set that
    // is not `good` lists the checksum of another text than the one on disk, so its verification
    // fails although the file is there.
    void AddSet(const std::string& sub, const std::string& list, const std::string& data, bool good)
    {
        const std::string dir = monitor + "/" + sub;
        std::filesystem::create_directories(dir);
        WriteFile(dir + data, "some listed data");
        WriteFile(dir + list, SfvLine(data, good ? "some listed data" : "other data"));
    }
    // `args` follows the variable assignments directly, so it may begin with further assignments
    // or with `exec`. The paths stand in single quotes and must not contain one themselves.
    std::string Command(const std::string& args) const
    {
        return "cd '" + work.Path() + "' && RECORD_FILE='" + work.File("record") + "' QUILLET_CONFIG='"
               + work.File("q.conf") + "' " + args;
    }
    // One whole pass with stdout and stderr in one text. `extraEnv` reaches the commands too, as
    // they inherit the program's environment; this is how RECORD_EXIT and RECORD_SLEEP get to
    // record.py. A run that hangs is ended by `timeout` after 60 seconds.
    ProgramRun Once(const std::string& extraEnv = {}) const
    {
        return RunProgram(Command(extraEnv + " timeout 60 " QUILLET_BINARY " --headless --once -debug -m '" + monitor
                                  + "' 2>&1 </dev/null"));
    }
};

// Names full of what a shell would read: spaces, quotes, $(), a newline and bytes not UTF-8.
const std::string kOddDir = "sub dir $(touch PWNED)";
// Were a shell to read this name, the touch would leave a file PWNED in its working directory,
// which the test looks for. The escape \xfe ends at the dot because that is no hex digit; a letter
// from a to f there would be taken into it.
const std::string kOddName = "we\"ird 'x' `id` $(touch PWNED)\nline \xff\xfe.sfv";

TEST(Pipeline, TheSetDoneCommandGetsEveryNameWholeAndNeverInterpreted)
{
    PipelineTree tree;
    tree.AddSet(kOddDir + "/", kOddName, "a.bin", true);
    tree.AddSet("", "bad.sfv", "b.bin", false);
    // Without the C++ escapes the third argument is written "quoted \"%r\" \$HOME". It must arrive
    // as one argument with its inner quotes, the status in place of %r, and $HOME as plain text.
    // The last one, %%, becomes a single percent sign.
    tree.settings.SetOnSetDoneCommand("python3 " + kData + "record.py %s %p \"quoted \\\"%r\\\" \\$HOME\" --x=%x %d %m %%");
    tree.settings.SetOnPassDoneCommand("python3 " + kData + "record.py pass %c %m");
    // Here %s stands for the name without its extension, while in the command line above it is the
    // whole file name; `extractDir` below therefore cuts the four characters of ".sfv".
    tree.settings.SetExtractDir("%m/out/%s");
    const ProgramRun run = tree.Once("RECORD_EXIT=3");
    // The 1 comes from the set that failed verification; the commands' own exit status of 3 is not
    // passed on.
    EXPECT_EQ(run.status, 1) << run.output;

    const std::vector<QJsonObject> records = JsonLines(ReadFile(tree.work.File("record")));
    // One record for each of the two sets and one for the pass. The test must stop here on another
    // number, since the records are taken by index below.
    ASSERT_EQ(records.size(), 3u) << run.output;
    // The good set is in a subdirectory; the failed one at the top is found and done first.
    const QJsonObject& bad = records[0];
    const QJsonObject& good = records[1];
    const std::string setDir = tree.monitor + "/" + kOddDir;
    const std::string extractDir = tree.monitor + "/out/" + kOddName.substr(0, kOddName.size() - 4);
    const std::vector<std::string> argv = {kOddName, setDir, "quoted \"Done\" $HOME", "--x=" + extractDir,
                                           kOddDir, tree.monitor, "%"};
    ASSERT_EQ(good["argv"].toArray().size(), static_cast<int>(argv.size())) << run.output;
    for (std::size_t i = 0; i < argv.size(); ++i)
        EXPECT_EQ(Str(good["argv"].toArray()[static_cast<int>(i)]), Hex(argv[i])) << i;
    EXPECT_EQ(Str(good["cwd"]), Hex(setDir));
    const QJsonObject env = good["env"].toObject();
    EXPECT_EQ(Str(env["QUILLET_SET_NAME"]), Hex(kOddName));
    EXPECT_EQ(Str(env["QUILLET_SET_DIR"]), Hex(setDir));
    EXPECT_EQ(Str(env["QUILLET_STATUS"]), Hex("Done"));
    EXPECT_EQ(Str(env["QUILLET_RESULT"]), Hex("ok"));
    EXPECT_EQ(Str(env["QUILLET_EXTRACT_DIR"]), Hex(extractDir));
    EXPECT_EQ(Str(bad["env"].toObject()["QUILLET_RESULT"]), Hex("failed"));
    EXPECT_EQ(Str(bad["env"].toObject()["QUILLET_STATUS"]), Hex("Failed Verification"));

    // Standard input: one JSON object; the name that is not UTF-8 escaped, its bytes beside it.
    const std::string input = QByteArray::fromHex(QByteArray::fromStdString(Str(good["stdin"]))).toStdString();
    // The hex of the record is undone first; what remains is the JSON text exactly as the command
    // read it.
    const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(input)).object();
    ASSERT_FALSE(event.isEmpty()) << input;
    EXPECT_EQ(Str(event["event"]), "set-done");
    EXPECT_EQ(Str(event["nameBytes"]), Hex(kOddName));
    EXPECT_EQ(Str(event["status"]), "Done");
    EXPECT_EQ(Str(event["result"]), "ok");
    EXPECT_EQ(Str(event["directory"]), setDir) << "a UTF-8 name stays as it is";
    // The length of "some listed data", the content AddSet writes.
    EXPECT_EQ(event["bytesVerified"].toInt(), 16);
    ASSERT_EQ(event["files"].toArray().size(), 1) << input;
    EXPECT_EQ(Str(event["files"].toArray()[0]), setDir + "/a.bin");
    // The three directories a shell could have been standing in: the program's own, the set's and
    // the monitor directory.
    EXPECT_FALSE(Exists(tree.work.File("PWNED")) || Exists(setDir + "/PWNED") || Exists(tree.monitor + "/PWNED"));

    // The pass command, with the number of sets that need the user.
    const QJsonObject& pass = records[2];
    ASSERT_EQ(pass["argv"].toArray().size(), 3);
    // Of the two sets only bad.sfv needs the user, so %c is 1.
    EXPECT_EQ(Str(pass["argv"].toArray()[1]), Hex("1"));
    EXPECT_EQ(Str(pass["env"].toObject()["QUILLET_EVENT"]), Hex("pass-done"));

    // What the program said and how it ended are detail lines of the set, escaped.
    EXPECT_TRUE(Contains(run.output, "bad.sfv: OnSetDoneCommand: recorded")) << run.output;
    // The doubled backslashes make this the visible text \x1B and \xFF: the raw escape and the
    // stray byte must not get into the output, where a terminal would act on them.
    EXPECT_TRUE(Contains(run.output, "bad.sfv: OnSetDoneCommand: tint \\x1B[31mred\\xFF")) << run.output;
    EXPECT_TRUE(Contains(run.output, "bad.sfv: OnSetDoneCommand exited with status 3")) << run.output;
    EXPECT_TRUE(Contains(run.output, "Quillet: OnPassDoneCommand exited with status 3")) << run.output;
    EXPECT_TRUE(Contains(run.output, "bad.sfv done: Failed Verification")) << "the status stays";
}

TEST(Pipeline, ASlowCommandHoldsUpNoSetAndCommandsRunOneAtATime)
{
    PipelineTree tree;
    tree.AddSet("", "one.sfv", "a.bin", true);
    tree.AddSet("", "two.sfv", "b.bin", true);
    tree.settings.SetOnSetDoneCommand("python3 " + kData + "record.py %s");
    // Room for a slow start of the interpreter on a loaded machine: this run must not reach the limit.
    tree.settings.SetOnSetDoneTimeoutSeconds("60");
    const ProgramRun run = tree.Once("RECORD_SLEEP=0.5");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<QJsonObject> records = JsonLines(ReadFile(tree.work.File("record")));
    ASSERT_EQ(records.size(), 2u) << run.output;
    // The second program may not start before the first has ended, even though both sets were done
    // long before.
    EXPECT_GE(records[1]["started"].toDouble(), records[0]["ended"].toDouble()) << "one at a time";
    // The set done first has its program run first, and the other set is done before that
    // program has said anything.
    const auto oneDone = run.output.find("one.sfv done: Done");
    const auto twoDone = run.output.find("two.sfv done: Done");
    ASSERT_TRUE(oneDone != std::string::npos && twoDone != std::string::npos) << run.output;
    // Which set is done first is not fixed, so it is read from the output and the record is held
    // against that.
    const std::string first = oneDone < twoDone ? "one.sfv" : "two.sfv";
    EXPECT_EQ(Str(records[0]["argv"].toArray()[0]), Hex(first)) << "in done order";
    const auto firstSaid = run.output.find(first + ": OnSetDoneCommand: recorded");
    ASSERT_NE(firstSaid, std::string::npos) << run.output;
    // Both sets' done lines must stand before the first line of the first program, which is still
    // in its half-second sleep.
    EXPECT_LT(std::max(oneDone, twoDone), firstSaid) << "the next set went on while the program ran\n" << run.output;

    // Over the time limit the program is stopped; the set's status stays.
    WriteFile(tree.work.File("record"), "");
    // The record is emptied and the .qlt files go, so that the second run does not build on what
    // the first one left.
    std::filesystem::remove(tree.monitor + "/one.qlt");
    std::filesystem::remove(tree.monitor + "/two.qlt");
    tree.settings.SetOnSetDoneTimeoutSeconds("1");
    const ProgramRun slow = tree.Once("RECORD_SLEEP=5");
    EXPECT_EQ(slow.status, 0) << slow.output;
    EXPECT_TRUE(Contains(slow.output, "one.sfv: OnSetDoneCommand was stopped after 1 s")) << slow.output;
    EXPECT_TRUE(Contains(slow.output, "two.sfv: OnSetDoneCommand was stopped after 1 s")) << slow.output;
    // Both programs were stopped in their five-second sleep, before they wrote a record.
    EXPECT_EQ(ReadFile(tree.work.File("record")), "");
}

TEST(Pipeline, ACommandLineThatCannotBeUsedSaysSoAndRunsNothing)
{
    PipelineTree tree;
    tree.AddSet("", "one.sfv", "a.bin", true);
    // The first two lines are refused while they are read, the third only when its program is to
    // be started. In all three the reason is said in the set's name and the set is still done.
    for (const auto& [line, why] : std::vector<std::pair<std::string, std::string>>{
             {"python3 " + kData + "record.py \"open", "a quote is not closed"},
             {"python3 " + kData + "record.py %q", "the placeholder %q is not known"},
             {"/nonexistent/program %s", "could not be started: No such file or directory"}}) {
        tree.settings.SetOnSetDoneCommand(line);
        std::filesystem::remove(tree.monitor + "/one.qlt");
        const ProgramRun run = tree.Once();
        EXPECT_TRUE(Contains(run.output, "one.sfv: OnSetDoneCommand")) << run.output;
        EXPECT_TRUE(Contains(run.output, why)) << run.output;
        EXPECT_TRUE(Contains(run.output, "one.sfv done: Done")) << run.output;
    }
    EXPECT_FALSE(Exists(tree.work.File("record")));
}

// The receiver of receiver.py, running beside the test.
struct Receiver {
    // The members are initialized in the order they are declared, so `portFile` and `log` must
    // stay above `program`, whose command line uses them. The wait for the port file lasts about 5
    // seconds at most (500 times 10 ms); the test then checks that a port was read.
    explicit Receiver(const TempDir& work)
        : portFile(work.File("port"))
        , log(work.File("received"))
        , program("exec python3 " + kData + "receiver.py '" + portFile + "' '" + log + "'", work.File("receiver.out"))
    {
        for (int i = 0; i < 500 && !Exists(portFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        port = ReadFile(portFile);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port + path; }
    // Until the log exists there is nothing received, which is an empty list and no error.
    std::vector<QJsonObject> Received() const { return Exists(log) ? JsonLines(ReadFile(log)) : std::vector<QJsonObject>{}; }
    // Polls for at least 20 seconds (1000 times 20 ms) and is content with more than `count`
    // entries, so an exact number has to be checked afterwards.
    bool WaitFor(std::size_t count) const
    {
        for (int i = 0; i < 1000; ++i) {
            if (Received().size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string portFile;
    std::string log;
    BackgroundProgram program;
    std::string port;
};

TEST(Pipeline, WebhooksCarryTheEventsAndASilentReceiverHoldsUpNothing)
{
    PipelineTree tree;
    tree.AddSet("", "one.sfv", "a.bin", true);
    tree.AddSet("", "bad.sfv", "b.bin", false);
    // Declared after the tree and so destroyed before it, while the directory with its port file
    // and log is still there.
    const Receiver receiver(tree.work);
    ASSERT_FALSE(receiver.port.empty());
    const std::string secret = "Bearer s3cret-t0ken";
    // The two spaces after the first address are meant: any run of spaces separates addresses and
    // must not give an empty one.
    tree.settings.SetWebhookUrls(receiver.Url("/hang") + "  " + receiver.Url("/ok") + " " + receiver.Url("/moved"));
    tree.settings.SetWebhookHeader("Authorization: " + secret);
    tree.settings.SetDoneScan("Nothing");

    BackgroundProgram quillet(tree.Command("exec " QUILLET_BINARY " --headless --once -debug -m '" + tree.monitor + "'"),
                              tree.work.File("quillet.out"));
    // Two sets and the pass at /ok, and the first at /moved (a redirect, which is not followed),
    // while /hang has not answered the first.
    ASSERT_TRUE(receiver.WaitFor(4)) << quillet.Output();
    // Gives a request too many, such as a redirect followed after all, time to arrive before the
    // requests are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<QJsonObject> ok, moved;
    // Whatever is not for /ok lands in `moved`, so the count of one and the path check below also
    // show that no other path was logged.
    for (const QJsonObject& request : receiver.Received())
        (Str(request["path"]) == "/ok" ? ok : moved).push_back(request);
    ASSERT_EQ(ok.size(), 3u);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(Str(moved[0]["path"]), "/moved");
    for (const QJsonObject& request : ok) {
        EXPECT_EQ(Str(request["headers"].toObject()["Authorization"]), secret);
        EXPECT_EQ(Str(request["headers"].toObject()["Content-Type"]), "application/json");
    }
    const auto body = [&](std::size_t i) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(Str(ok[i]["body"]))).object();
    };
    EXPECT_EQ(Str(body(0)["event"]), "set-done");
    EXPECT_EQ(Str(body(0)["name"]), "bad.sfv");
    EXPECT_EQ(Str(body(0)["result"]), "failed");
    EXPECT_EQ(Str(body(1)["name"]), "one.sfv");
    EXPECT_EQ(Str(body(1)["status"]), "Done");
    EXPECT_EQ(Str(body(1)["directory"]), tree.monitor);
    EXPECT_EQ(Str(body(2)["event"]), "pass-done");
    EXPECT_EQ(body(2)["sets"].toInt(), 2);
    EXPECT_EQ(body(2)["needAttention"].toInt(), 1);
    EXPECT_TRUE(Contains(Str(body(2)["time"]), "T") && Str(body(2)["time"]).ends_with("Z"));

    const std::string said = quillet.Output();
    EXPECT_TRUE(Contains(said, "one.sfv done: Done")) << said;
    // The delivery to /hang may still be open, so the program is told to end and not left to
    // finish by itself.
    quillet.Signal(SIGTERM);
    quillet.Wait(std::chrono::seconds(10));
    const std::string all = quillet.Output() + ReadFile(tree.work.File("Quillet.log"));
    // Only a piece of the value is searched for, so a header that is printed in part is found as
    // well.
    EXPECT_FALSE(Contains(all, "s3cret")) << "the header is a secret";
    EXPECT_TRUE(Contains(all, "attempt 1 failed: HTTP status 302")) << all;
}

TEST(Pipeline, MetricsMatchThePass)
{
    PipelineTree tree;
    tree.AddSet("", "one.sfv", "a.bin", true);
    tree.AddSet("", "bad.sfv", "b.bin", false);
    // Port 0 lets the system choose a free one, so tests running side by side do not collide; the
    // real port is read from the output.
    tree.settings.SetMetricsAddress("127.0.0.1:0");
    BackgroundProgram quillet(tree.Command("exec " QUILLET_BINARY " --headless -m '" + tree.monitor + "'"),
                              tree.work.File("quillet.out"));
    // Without --once the program goes on serving after its pass. This line shows that the pass is
    // over, so the counters no longer move while they are read.
    ASSERT_TRUE(quillet.WaitForOutput("Restarting in", std::chrono::seconds(30))) << quillet.Output();
    const std::string out = quillet.Output();
    const auto at = out.find("Metrics at http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string base = out.substr(at + 11, out.find("/metrics", at) - at - 11);

    // Gives the page unchanged, or the HTTP status and a newline when the answer is an error. An
    // empty `body` is sent as none at all. The script stands in single quotes for the shell, so it
    // may only use double quotes itself.
    const auto fetch = [&](const std::string& path, const std::string& method, const std::string& body) {
        return RunProgram("python3 -c 'import sys, urllib.request, urllib.error\n"
                          "r = urllib.request.Request(sys.argv[1], method=sys.argv[2], data=sys.argv[3].encode() or None)\n"
                          "try:\n  print(urllib.request.urlopen(r).read().decode(), end=\"\")\n"
                          "except urllib.error.HTTPError as e:\n  print(e.code)' '" + base + path + "' " + method
                          + " '" + body + "'").output;
    };
    const std::string page = fetch("/metrics", "GET", "");
    // The newline at the end of each line is part of the match; without it a value of 1 would also
    // be found in 10 or 16.
    for (const std::string line : {"quillet_sets_total{status=\"Done\"} 1\n",
                                   "quillet_sets_total{status=\"Failed Verification\"} 1\n",
                                   "quillet_bytes_verified_total 16\n", "quillet_bytes_repaired_total 0\n",
                                   "quillet_bytes_extracted_total 0\n", "quillet_pass_running 0\n",
                                   "quillet_sets_waiting 0\n", "quillet_pass_duration_seconds_count 1\n",
                                   "quillet_build_info{version=\"" QUILLET_PROJECT_VERSION "\"} 1\n",
                                   "# TYPE quillet_sets_total counter\n"})
        EXPECT_TRUE(Contains(page, line)) << line << "\n" << page;
    EXPECT_FALSE(Contains(page, "quillet_last_pass_end_timestamp_seconds 0.000")) << page;
    EXPECT_EQ(fetch("/other", "GET", ""), "404\n");
    EXPECT_EQ(fetch("/metrics", "POST", ""), "405\n");
    EXPECT_EQ(fetch("/metrics", "GET", "a body"), "413\n");
    // A large body is not read into memory: the connection ends long before it has been sent.
    const std::string host = base.substr(7, base.rfind(':') - 7);
    const std::string port = base.substr(base.rfind(':') + 1);
    // Announces 100 MiB, sends it in pieces of 1 MiB until the connection breaks, and prints how
    // many pieces went out. Some always fit into the socket buffers, so the limit below is half of
    // the body and not zero.
    const ProgramRun flood = RunProgram(
        "python3 -c 'import socket, sys\n"
        "s = socket.create_connection((sys.argv[1], int(sys.argv[2])))\n"
        "s.sendall(b\"POST /metrics HTTP/1.1\\r\\nContent-Length: 104857600\\r\\n\\r\\n\")\n"
        "sent = 0\n"
        "try:\n"
        "  while sent < 104857600:\n"
        "    s.sendall(bytes(1 << 20)); sent += 1 << 20\n"
        "except OSError: pass\n"
        "print(sent >> 20)' " + host + " " + port);
    EXPECT_LT(std::stoi(flood.output), 50) << flood.output;
    EXPECT_NE(fetch("/metrics", "GET", "").find("quillet_build_info"), std::string::npos) << "still serving";
    quillet.Signal(SIGTERM);
    quillet.Wait(std::chrono::seconds(10));
}

TEST(Pipeline, TheMetricsAddressIsTakenAsWrittenAndWarnedOfWhenOthersCanReachIt)
{
    struct Case {
        const char* address;
        std::string said;
        bool warned;
    };
    const Case cases[] = {
        {"127.0.0.1:0", "Metrics at http://127.0.0.1:", false},
        {"localhost:0", "Metrics at http://localhost:", false},
        {":0", "Metrics at http://0.0.0.0:", true},
        {"0.0.0.0:0", "Metrics at http://0.0.0.0:", true},
        {"127.0.0.1", "MetricsAddress: \"127.0.0.1\" has no :port; no metrics are served", false},
        {"nowhere.example:80", "MetricsAddress: \"nowhere.example\" is not an IP address", false},
        {"127.0.0.1:99999", "is not a port number", false},
    };
    for (const Case& c : cases) {
        PipelineTree tree;
        // There is no set in this tree, so AddSet has not made the monitor directory.
        std::filesystem::create_directories(tree.monitor);
        tree.settings.SetMetricsAddress(c.address);
        const ProgramRun run = tree.Once();
        // An address that cannot be used costs only the metrics; the pass still ends well.
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(Contains(run.output, c.said)) << c.address << "\n" << run.output;
        // Compares both ways: the warning must be there when expected and must be absent for the
        // other addresses.
        EXPECT_EQ(Contains(run.output, "can be read from other machines"), c.warned) << c.address << "\n" << run.output;
    }
}

} // namespace
} // namespace quillet::test
