// Reading the command-line switches.

#include "app/startup.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using A = SwitchAction;

// A table of argument lists and what parseSwitches has to make of each; reading only yields
// actions, options and ignored arguments, and carries nothing out. Each row names just the fields
// that differ from the defaults here. The parameterised test compares all the fields, so a field
// left out of a row is still checked to be at its default. The virtual card options have a test of
// their own below the table.
struct SwitchCase {
    const char* name = "";
    QStringList arguments;
    // Compared as a sequence, so order and repetition count: two unknown switches give
    // InvalidParameter twice.
    std::vector<SwitchAction> actions = {};
    // "-launch" takes whatever follows, even a switch: "-launch -devmode" gives the command
    // "-devmode" and leaves devmode false.
    QString launchCommand = {};
    bool customLaunch = false;
    // A "-post" at the end leaves this empty and adds no action, unlike a "-launch" at the end,
    // which adds InvalidParameter.
    QString postAddress = {};
    bool devmode = false;
    bool reset = false;
    // Holds what stood after a scheme URL, which ends the reading. Arguments after an ending
    // switch such as "-version" are dropped without being listed here.
    QStringList ignored = {};
};

class Switches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(Switches, AreReadLeftToRight) {
    const SwitchCase& c = GetParam();
    const ParsedCommandLine parsed = parseSwitches(c.arguments);
    EXPECT_EQ(parsed.actions, c.actions);
    EXPECT_EQ(parsed.options.launchCommand, c.launchCommand);
    EXPECT_EQ(parsed.options.customLaunch, c.customLaunch);
    EXPECT_EQ(parsed.options.postAddress, c.postAddress);
    EXPECT_EQ(parsed.options.devmode, c.devmode);
    EXPECT_EQ(parsed.options.reset, c.reset);
    EXPECT_EQ(parsed.ignored, c.ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Switches,
    ::testing::Values(
        SwitchCase{.name = "LaunchLastIsInvalid", .arguments = {"-launch"}, .actions = {A::InvalidParameter}},
        SwitchCase{.name = "LaunchTakesNextWhatever",
                   .arguments = {"-launch", "-devmode"},
                   .launchCommand = "-devmode"},
        SwitchCase{.name = "PostLastIsEmptyAddress", .arguments = {"-post"}},
        SwitchCase{.name = "RegistrySwitchSkipsNext",
                   .arguments = {"-installLUMOSmartCardProtocol", "-devmode"},
                   .actions = {A::InstallLaunchProtocol}},
        SwitchCase{.name = "EndingSwitchStopsBeforeReset",
                   .arguments = {"-reset", "-version", "-devmode"},
                   .actions = {A::Version},
                   .reset = true},
        SwitchCase{
            .name = "NothingAfterEndingSwitch", .arguments = {"-version", "-reset"}, .actions = {A::Version}},
        SwitchCase{.name = "CustomLaunch",
                   .arguments = {"-launchWithCustomCommand", "mine", "-devmode"},
                   .launchCommand = "mine",
                   .customLaunch = true,
                   .devmode = true},
        SwitchCase{.name = "SchemeUrlEndsReading",
                   .arguments = {"-launch", "lumosmartcard://default", "-installSCSCA", "-devmode"},
                   .launchCommand = "lumosmartcard://default",
                   .ignored = {"-installSCSCA", "-devmode"}},
        SwitchCase{.name = "QuotedSchemeUrlRefused",
                   .arguments = {"-launch", "lumosmartcard://x\"", "-uninstallSCSCA"},
                   .actions = {A::RefusedUrl},
                   .ignored = {"-uninstallSCSCA"}},
        SwitchCase{.name = "BlankInSchemeUrlRefused",
                   .arguments = {"-launch", "LUMOSMARTCARD://a b"},
                   .actions = {A::RefusedUrl}},
        SwitchCase{.name = "ControlCharacterRefused",
                   .arguments = {"-launch", QString("lumosmartcard://a") + QChar(0x0a) + "b"},
                   .actions = {A::RefusedUrl}},
        SwitchCase{.name = "PostSchemeUrlEndsReading",
                   .arguments = {"-post", "lumosmartcardpost://host.test/p?port={PORT}", "-devmode"},
                   .postAddress = "lumosmartcardpost://host.test/p?port={PORT}",
                   .ignored = {"-devmode"}},
        SwitchCase{.name = "PostWithBlankRefused",
                   .arguments = {"-post", "https://a.test/p?x=a b", "-reset"},
                   .actions = {A::RefusedUrl},
                   .reset = true},
        SwitchCase{.name = "BareSchemeArgumentEndsReading",
                   .arguments = {"lumosmartcard://x", "-installSCSCA"},
                   .actions = {A::InvalidParameter},
                   .ignored = {"-installSCSCA"}},
        SwitchCase{.name = "UnknownGoesOn",
                   .arguments = {"-nope", "-devmode", "-Reset"},
                   .actions = {A::InvalidParameter, A::InvalidParameter},
                   .devmode = true},
        SwitchCase{.name = "ClosedSystemAndCa",
                   .arguments = {"-useInClosedSystem", "-installSCSCA"},
                   .actions = {A::UseInClosedSystem, A::InstallScsCa}}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST(Switches, VirtualCardValues) {
    // "-virtualCard" and "-virtualCardUrl" each take the next argument as their value, while
    // "-logapdu" and "-clearlog" stand alone. None of the four adds an action.
    const ParsedCommandLine parsed = parseSwitches(
        {"-virtualCard", "sim-1", "-virtualCardUrl", "http://127.0.0.1:9", "-logapdu", "-clearlog"});
    EXPECT_TRUE(parsed.options.virtualCard);
    EXPECT_EQ(parsed.options.virtualCardId, "sim-1");
    EXPECT_EQ(parsed.options.virtualCardUrl, "http://127.0.0.1:9");
    EXPECT_TRUE(parsed.options.logApdu);
    EXPECT_TRUE(parsed.options.clearLog);
    EXPECT_TRUE(parsed.actions.empty());
    // With no arguments the address is still filled, with the built-in default.
    EXPECT_EQ(parseSwitches({}).options.virtualCardUrl, QString::fromLatin1(kDefaultVirtualCardUrl));
}

} // namespace
