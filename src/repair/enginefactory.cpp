// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/enginefactory.h"

#include "app/quilletapp.h"
#include "checksum/md5multi.h"
#include "gf/multiplyadd.h"
#include "repair/par1/par1repairer.h"
#include "repair/par2/par2repairer.h"
#include "repair/sfv/sfvrepairer.h"

namespace quillet {

namespace {

EngineFactory& Override()
{
    static EngineFactory factory;
    return factory;
}

} // namespace

void SetEngineFactoryForTesting(EngineFactory factory)
{
    Override() = std::move(factory);
}

std::unique_ptr<IParRepairer> MakeEngine(const std::string& upperExtension, const std::string& setKey)
{
    if (Override())
        return Override()(upperExtension, setKey);
    // The PAR engines repair through the field kernel the settings ask for, chosen per engine so a
    // changed setting counts from the next set on.
    if (upperExtension == "PAR2" || upperExtension == "PAR") {
        const std::string kernel = TheApp().Settings().ForceKernel();
        ChooseGfKernel(kernel);
        ChooseMd5Kernel(kernel);
    }
    if (upperExtension == "PAR2")
        return std::make_unique<Par2Repairer>(setKey);
    if (upperExtension == "PAR")
        return std::make_unique<Par1Repairer>(setKey);
    if (upperExtension == "SFV" || upperExtension == "MD5")
        return std::make_unique<SfvRepairer>(setKey);
    return nullptr;
}

} // namespace quillet
