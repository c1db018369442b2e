// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/fakes.h"

namespace quillet::test {

ControllerFixture::ControllerFixture()
{
    controller.MonitorBox().SetText(dir.Path());
}

int ControllerFixture::AddSet(const std::string& name, WorkStatus status)
{
    // A set whose describing file is not on disk is marked Missing when its turn comes, so the row
    // gets a real file.
    WriteFile(Path(name), "data");
    auto set = MakeWorkSet(name, dir.Path(), dir.Path(), {}, {});
    set->status = status;
    return controller.List().Append(std::move(set));
}

std::string ControllerFixture::Key(const std::string& name) const
{
    return name.empty() || name.front() == '/' ? name : Path(name);
}

void ControllerFixture::Deliver(MessageId id, const std::string& name, const std::string& text)
{
    const std::string key = Key(name);
    if (id == MessageId::Remove || id == MessageId::DoneError)
        controller.Dispatch(Message{id, 0, id == MessageId::Remove ? key : text});
    else
        controller.Dispatch(Message{id, 0, KeyTextReport{key, text}});
}

void ControllerFixture::DeliverDone(const std::string& name, const std::string& text, bool deleteCompanions,
                                    int status)
{
    controller.Dispatch(Message{MessageId::ParDone, 0, DoneReport{Key(name), text, deleteCompanions, status}});
}

void ControllerFixture::DeliverFound(const std::string& name, std::set<std::string> members,
                                     std::vector<std::string> companions)
{
    auto set = MakeWorkSet(name, dir.Path(), dir.Path(), std::move(members), std::move(companions));
    // wParam 0: the acknowledgement goes to a mailbox nobody waits on.
    controller.Dispatch(Message{MessageId::FoundPar, 0, std::move(set)});
}

} // namespace quillet::test
