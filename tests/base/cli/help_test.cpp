#include <gtest/gtest.h>

#include "base/cli/help.h"

namespace sorvani::cli {
namespace {

Command layout_tree() {
  Command command;
  command.name = "pack";
  command.about = "Pack files";
  command.args = {
      required(positional("source", ValueKind::Path, "Where to read")),
      with_default(option("level", ValueKind::U16, "Compression level"), "6"),
      with_short(flag("verbose", "Say more"), 'v'),
      with_default(with_values(option("format", ValueKind::Choice, "Archive format"),
                               {{"tar", "a tape archive"}, {"zip", "a zip file"}}),
                   "tar"),
  };
  return command;
}

TEST(RenderHelp, AlignsEachSectionAfterItsWidestName) {
  EXPECT_EQ(render_help(layout_tree(), "pack", false),
            "Pack files\n"
            "\n"
            "Usage: pack [OPTIONS] <SOURCE>\n"
            "\n"
            "Arguments:\n"
            "  <SOURCE>  Where to read\n"
            "\n"
            "Options:\n"
            "      --level <LEVEL>    Compression level [default: 6]\n"
            "  -v, --verbose          Say more\n"
            "      --format <FORMAT>  Archive format [default: tar] [possible values: tar, zip]\n"
            "  -h, --help             Print help (see more with '--help')\n");
}

TEST(RenderHelp, LongHelpListsPossibleValues) {
  EXPECT_EQ(render_help(layout_tree(), "pack", true),
            "Pack files\n"
            "\n"
            "Usage: pack [OPTIONS] <SOURCE>\n"
            "\n"
            "Arguments:\n"
            "  <SOURCE>\n"
            "          Where to read\n"
            "\n"
            "Options:\n"
            "      --level <LEVEL>\n"
            "          Compression level\n"
            "          \n"
            "          [default: 6]\n"
            "\n"
            "  -v, --verbose\n"
            "          Say more\n"
            "\n"
            "      --format <FORMAT>\n"
            "          Archive format\n"
            "\n"
            "          Possible values:\n"
            "          - tar: a tape archive\n"
            "          - zip: a zip file\n"
            "          \n"
            "          [default: tar]\n"
            "\n"
            "  -h, --help\n"
            "          Print help (see a summary with '-h')\n");
}

TEST(RenderHelp, LongTextsAreNotWrapped) {
  Command command;
  command.name = "long";
  command.about = std::string(120, 'a');
  command.args = {option("b", ValueKind::Text, std::string(110, 'b'))};
  std::string help = render_help(command, "long", false);
  EXPECT_EQ(help.substr(0, 122), std::string(120, 'a') + "\n\n");
  EXPECT_NE(help.find("      --b <B>  " + std::string(110, 'b') + "\n"), std::string::npos);
}

TEST(RenderHelp, LongNamesMoveHelpTextsToTheirOwnLines) {
  Command command;
  command.name = "wide";
  command.args = {
      option("a_rather_long_option_name", ValueKind::Text,
             "A help text long enough that it cannot sit beside such a wide name column"),
      option("b", ValueKind::Text, "Short"),
  };
  EXPECT_EQ(render_help(command, "wide", false),
            "Usage: wide [OPTIONS]\n"
            "\n"
            "Options:\n"
            "      --a-rather-long-option-name <A_RATHER_LONG_OPTION_NAME>\n"
            "          A help text long enough that it cannot sit beside such a wide name column\n"
            "      --b <B>\n"
            "          Short\n"
            "  -h, --help\n"
            "          Print help\n");
}

TEST(Usage, ShowsOptionsTagPositionalsAndSubcommand) {
  Command command = layout_tree();
  EXPECT_EQ(help_usage(command, "pack"), "pack [OPTIONS] <SOURCE>");
  Command bare;
  bare.args = {repeatable(positional("files", ValueKind::Path))};
  EXPECT_EQ(help_usage(bare, "x"), "x [FILES]...");
  Command parent;
  parent.subcommands = {bare};
  EXPECT_EQ(help_usage(parent, "p"), "p [COMMAND]");
  parent.subcommand_required = true;
  EXPECT_EQ(help_usage(parent, "p"), "p <COMMAND>");
  // Used arguments are named as given, positionals in their order.
  std::vector<Arg> args = effective_args(command);
  EXPECT_EQ(used_usage(command, "pack", {2, 1}), "pack --verbose --level <LEVEL> <SOURCE>");
  EXPECT_EQ(arg_display(args[0]), "<SOURCE>");
  EXPECT_EQ(arg_display(bare.args[0]), "[FILES]...");
  EXPECT_EQ(arg_display_required(bare.args[0]), "<FILES>...");
}

}  // namespace
}  // namespace sorvani::cli
