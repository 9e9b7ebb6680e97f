// Reading the layered snow pack's sections: the items after the switch of
// "[LayeredSnowModel]" with their outputs, and the snow types of "[LayeredSnowProperties]"
// with the "[heat_transfer]" values where a type gives none. Expected values are those of
// the section texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "framework/error_code.h"
#include "framework/modelobject.h"
#include "subsurface/soil/heat/layered_snow_settings.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::CodeOf;

// The items after the switch; output k is "out<k>.stk" with write code k.
std::string SnowItems(const std::string& max_density = "450") {
  // Items in read order: method 2, max density, the unused 7, fresh-snow offset -1.5, drainage
  // density 3, holding capacity 0.08, then the two effectiveness values 0.9 and 0.7. The first
  // test checks them field by field in this order. Max density is a parameter so a case can put a
  // non-number in its place.
  std::string s = "2\n" + max_density + "\n7\n-1.5\n3\n0.08\n0.9\n0.7\n";
  // Each output takes two lines, its name and then its write code. So the text ends with the last
  // write code, and the refused-items test can cut the text at the last "9\n" to drop just that
  // code.
  for (int k = 0; k < kSnowOutputCount; ++k) s += "out" + std::to_string(k) + ".stk\n" + std::to_string(k) + "\n";
  return s;
}

// Builds one type line in MultipleHorizons syntax. extra goes in just before the closing brace, so
// a test can add a key such as DryDensity that a type otherwise takes from the heat values.
std::string SnowType(int code, int layers, const std::string& extra = "") {
  return std::to_string(code) + " snow { method = MultipleHorizons; layers = " + std::to_string(layers) +
         "; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.01; alpha = 10; Par_n = 2; thickness = 0.1; " + extra + "}\n";
}

// heat_ holds the fallback values that ReadTypes passes on. 1400, 700 and 1e-11 differ from
// anything a type line sets, so a test can tell which source a value came from.
class LayeredSnowSettingsTest : public test::LogFixture {
 protected:
  LayeredSnowSettingsTest() {
    heat_.rho_dry_soil = 1400;
    heat_.c_dry_soil = 700;
    heat_.k_min = 1e-11;
  }

  // Runs `read` on a reader of the text as the soil model's; the code raised, or 0.
  int Read(const std::string& text, const std::function<void(modelobject&)>& read) {
    // The control file is rewritten on every call, so each read sees only its own text.
    test::WriteFile(dir_.file("c.ctl"), text);
    return CodeOf([&] {
      // The reader is built inside the CodeOf lambda, so an error raised while opening or reading
      // comes back as the returned code instead of ending the test.
      modelobject reader(log_, dir_.file("c.ctl"), {}, "", "out/");
      // This name is the one the log entries carry, as in "unsatzon_modelnot found!" in the
      // expected messages.
      reader.set_name("unsatzon_model");
      ASSERT_TRUE(reader.OpenControlFile(dir_.file("c.ctl")));
      read(reader);
    });
  }
  int ReadItems(const std::string& items) {
    // The settings are reset so that a case failing partway cannot show values left by an earlier
    // case.
    settings_ = LayeredSnowSettings{};
    // The section starts with switch 1. ReadLayeredSnowItems reads only what follows the switch,
    // so the lambda reads the switch itself first to put the reader at the items.
    return Read("[LayeredSnowModel]\n1\n" + items, [&](modelobject& reader) {
      reader.FindSection("[LayeredSnowModel]", true);
      int on = 0;
      reader.ReadItem(on, "switch");
      ReadLayeredSnowItems(reader, settings_);
    });
  }
  int ReadTypes(const std::string& text) {
    // The table is cleared so that a refused read shows an empty table, not the types of the
    // previous case.
    types_.clear();
    return Read(text, [&](modelobject& reader) { types_ = ReadLayeredSnowProperties(reader, heat_); });
  }

  HeatTransferSettings heat_;
  LayeredSnowSettings settings_;
  SoilTable types_;
};

TEST_F(LayeredSnowSettingsTest, ItemsAfterTheSwitchFillTheSettingsAndOutputs) {
  ASSERT_EQ(ReadItems(SnowItems()), 0) << console_.str();
  EXPECT_EQ(settings_.method, 2);
  EXPECT_EQ(settings_.max_density, 450);
  EXPECT_EQ(settings_.unused, 7);
  EXPECT_EQ(settings_.t_offset_fresh_snow, -1.5);
  EXPECT_EQ(settings_.drainage_density_snow, 3);
  EXPECT_EQ(settings_.holding_capacity, 0.08);
  EXPECT_EQ(settings_.se_effectiveness, 0.9);
  EXPECT_EQ(settings_.se_effectiveness_soil, 0.7);
  for (int k = 0; k < kSnowOutputCount; ++k) {
    SCOPED_TRACE(k);
    // Outputs are looked up by SnowOutput in the order SnowItems writes them, so index k must give
    // "out<k>.stk" with write code k.
    const OutputGridSetting& out = settings_.output(static_cast<SnowOutput>(k));
    EXPECT_EQ(out.name, "out" + std::to_string(k) + ".stk") << "the name as written, without the output folder";
    EXPECT_EQ(out.write_code, k);
  }
}

TEST_F(LayeredSnowSettingsTest, RefusedItemsNameTheirItem) {
  std::string short_section = SnowItems();
  short_section.erase(short_section.rfind("9\n"));
  std::string long_name = SnowItems();
  // "out0.stk" is 8 characters. Putting 1201 in its place goes one over the accepted length; the
  // 1200-character case below shows the limit itself is still accepted.
  long_name.replace(long_name.find("out0.stk"), 8, std::string(1201, 'n'));
  std::string longest_name = SnowItems();
  longest_name.replace(longest_name.find("out0.stk"), 8, std::string(1200, 'n'));
  const struct {
    const char* label;
    std::string items;
    int code;
    std::string entry;
  } cases[] = {
      {"a density that is no number", SnowItems("dense"), kMissingControlItem,
       "error in control file,  dLayeredSnowMaxDensity; unsatzon_modelnot found!"},
      {"the last write code missing", short_section, kMissingControlItem,
       "error in control file, Writecode upperIndexSnow_writegrid in ; unsatzon_modelnot found!"},
      {"an output name of 1201 characters", long_name, kMissingControlItem,
       "error in control file, name of the SWES-stack in ; unsatzon_modelnot found!"},
      {"an output name of 1200 characters", longest_name, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ReadItems(c.items), c.code);
    EXPECT_TRUE(Logged(c.entry)) << console_.str();
  }
}

// Entry 0 holds the number of types and their common number of layers; what a type does
// not give comes from "[heat_transfer]".
TEST_F(LayeredSnowSettingsTest, SnowTypesShareTheirLayersAndTakeTheHeatValuesTheyLack) {
  // The count line says 2 types, each with 3 layers. Type 1 gives DryDensity 250 and type 2 gives
  // none, so its value must come from heat_.
  ASSERT_EQ(ReadTypes("[LayeredSnowProperties]\n2\n" + SnowType(1, 3, "DryDensity = 250; ") + SnowType(2, 3)), 0)
      << console_.str();
  // Three entries: entry 0 is the header and each type sits at the index of its code, 1 and 2.
  ASSERT_EQ(types_.size(), 3u);
  EXPECT_EQ(types_[0].GetCode(), 2);
  EXPECT_EQ(types_[0].layerCount, 3);
  EXPECT_EQ(types_[2].GetCode(), 2);
  EXPECT_EQ(types_[1].DryDensity[2], 250);
  // 1400, 700 and 1e-11 are the values set on heat_ in the fixture constructor.
  EXPECT_EQ(types_[2].DryDensity[2], 1400);
  EXPECT_EQ(types_[2].DryHeatCapacity[2], 700);
  EXPECT_EQ(types_[2].KMinFrozenSoil, 1e-11);
}

// Only the layer mismatch names two types; its message gives the later type first, then type 1 as
// the reference.
TEST_F(LayeredSnowSettingsTest, RefusedSnowTypesStopTheRun) {
  const struct {
    const char* label;
    std::string text;
    int code;
    std::string entry;
  } cases[] = {
      {"no section", "[LayeredSnowModel]\n1\n", kMissingControlItem,
       "error in control file, [LayeredSnowProperties]; (EOF)not found!"},
      {"a type of a single value", "[LayeredSnowProperties]\n1\n1 snow 0.3\n", kSoilTableError,
       "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax"},
      {"types with different layers", "[LayeredSnowProperties]\n2\n" + SnowType(1, 3) + SnowType(2, 2), kSoilTableError,
       "the numbers of snow layers has to be equal for all snow types\n(here: snow type 2: 2 layers, but snow type 1: "
       "3 layers)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ReadTypes(c.text), c.code);
    EXPECT_TRUE(Logged(c.entry)) << console_.str();
  }
}

}  // namespace
}  // namespace tolvo
