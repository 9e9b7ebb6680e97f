/*
 * Each test writes a small control file, reads it with ReadMultilayerLanduse and checks either the
 * parsed table or the error code and log text that a faulty section produces. The fixture's Read
 * turns the thrown ErrorCode into a return value, so a test can check the code and then the logged
 * message. Entries are reached by position from 1, and each layer code list holds its count first.
 * One test also drives MultilayerLanduseRecord::ParseBlock directly to check the messages of a
 * block without its layer key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/error_code.h"
#include "framework/modelobject.h"
#include "support/test_support.h"
#include "tables/multilayer_landuse.h"

namespace tolvo {
namespace {

// table_ stays empty when no [multilayer_landuse] section exists, so tests tell "no table" apart
// from a failed read by Read's result.
class MultilayerLanduseTest : public test::LogFixture {
 protected:
  // Reads a control file with the given text; the failure code, or 0.
  int Read(const std::string& control) {
    test::WriteFile(dir_.file("control.txt"), control);
    EXPECT_TRUE(reader_.OpenControlFile(dir_.file("control.txt")));
    // A failing read throws ErrorCode rather than returning, so the code is caught here and handed
    // back; table_ keeps its earlier state then.
    try {
      table_ = ReadMultilayerLanduse(reader_);
    } catch (const ErrorCode& error) {
      return error.code;
    }
    return 0;
  }
  // Copies a span of codes into a vector so that gtest can compare it with a literal list.
  static std::vector<int> Codes(std::span<const int> codes) { return {codes.begin(), codes.end()}; }

  modelobject reader_{log_, "control.txt"};
  std::optional<MultilayerLanduseTable> table_;
};

TEST_F(MultilayerLanduseTest, NoSectionMeansNoTable) {
  ASSERT_EQ(Read("[landuse_table]\n0\n"), 0);
  EXPECT_FALSE(table_);
}

TEST_F(MultilayerLanduseTest, EntriesInOneAndSeveralLines) {
  ASSERT_EQ(Read("[multilayer_landuse]\n2 types\n"
                 "1 forest_grass { Landuse_Layers = 11, 3; k_extinct = 0.5; }\n"
                 "2 field { Landuse_Layers = 4,\n 5;\n  LAI_scale = 8;\n}\n"),
            0);
  ASSERT_TRUE(table_);
  EXPECT_EQ(table_->size(), 2);
  // Position 0 holds a record with code 2, the entry count, while the read entries sit at 1 and 2.
  EXPECT_EQ((*table_)[0].GetCode(), 2);
  EXPECT_EQ(table_->layers(), 2);
  const MultilayerLanduseRecord& first = (*table_)[1];
  EXPECT_EQ(first.GetCode(), 1);
  EXPECT_EQ(first.GetCodeAsRead(), 1);
  EXPECT_EQ(first.GetName(), "forest_grass");
  EXPECT_EQ(first.GetLayers(), 2);
  // The layer code list starts with its count: {2, 11, 3} is two codes, 11 and 3.
  EXPECT_EQ(Codes(first.GetLayerCodes()), (std::vector<int>{2, 11, 3}));
  EXPECT_EQ(Codes(first.GetLayerCodesAsRead()), (std::vector<int>{2, 11, 3}));
  EXPECT_DOUBLE_EQ(first.GetKExtinct(), 0.5);
  // LAI_scale is absent from the first entry, so the default 10 is used; the second entry shows
  // the default k_extinct of 0.3.
  EXPECT_DOUBLE_EQ(first.GetLAIScale(), 10.0);
  const MultilayerLanduseRecord& second = (*table_)[2];
  EXPECT_EQ(Codes(second.GetLayerCodes()), (std::vector<int>{2, 4, 5}));
  EXPECT_DOUBLE_EQ(second.GetKExtinct(), 0.3);
  EXPECT_DOUBLE_EQ(second.GetLAIScale(), 8.0);
  // The code check rewrites the layer codes; the codes as read stay.
  (*table_)[1].SetLayerCode(1, 7);
  // first is a reference into the table, so SetLayerCode at position 1 shows through it at once.
  EXPECT_EQ(Codes(first.GetLayerCodes()), (std::vector<int>{2, 7, 3}));
  EXPECT_EQ(Codes(first.GetLayerCodesAsRead()), (std::vector<int>{2, 11, 3}));
}

TEST_F(MultilayerLanduseTest, FaultyTablesAreFatal) {
  struct Case {
    const char* what;
    const char* section;
    int code;
    const char* logged;
  };
  // Codes 110 and 111 come from the table checks, 112 from a missing key on an entry's first line,
  // and 17 from an unreadable count. With blanks, "11 3" reads as one code, giving 1 layer against
  // 2.
  const Case cases[] = {
      // A section without entries gives the model no layer count: refused.
      {"no entry", "0\n", 110, "the section [multilayer_landuse] must hold at least one entry, its count is 0"},
      {"negative count", "-2\n", 110, "must hold at least one entry"},
      {"count not a number", "x\n", 17, "error in control file, number of multilayer landuse types"},
      {"first line without the key", "1\n1 a { k_extinct = 0.5;\n Landuse_Layers = 1; }\n", 112,
       "multiple landuse table: parameter Landuse_Layers not found 1 a { k_extinct = 0.5;\n"},
      {"blanks instead of commas", "2\n1 a { Landuse_Layers = 11, 3; }\n2 b { Landuse_Layers = 11 3; }\n", 111,
       "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n(here: multilayer-landuse "
       "type 2: 1 layers, but multilayer-landuse type 1: 2 layers)\n\n"},
      {"third entry differs",
       "3\n1 a { Landuse_Layers = 1, 2; }\n2 b { Landuse_Layers = 1, 2; }\n3 c { Landuse_Layers = 1, 2, 3; }\n", 111,
       "(here: multilayer-landuse type 3: 3 layers, but multilayer-landuse type 2: 2 layers)"},
      {"no layer code", "1\n1 a { Landuse_Layers = x; }\n", 110,
       "multilayer_landuse_table code 1: some parameters could not be read\n1 a { Landuse_Layers = x; }\n"},
      {"no code", "1\na { Landuse_Layers = 1; }\n", 110, "multilayer_landuse_table code 1: some parameters"},
      {"file ends inside a block", "1\n1 a { Landuse_Layers = 1;\n", 110, "the control file ends inside entry 1"},
      {"file ends before the last entry", "2\n1 a { Landuse_Layers = 1; }\n", 110,
       "the control file ends before entry 2 of 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log buffer is cleared for each case, so Logged sees only that case's messages.
    console_.str("");
    EXPECT_EQ(Read(std::string("[multilayer_landuse]\n") + c.section), c.code);
    EXPECT_TRUE(Logged(c.logged)) << console_.str();
  }
}

TEST_F(MultilayerLanduseTest, ParserRefusesABlockWithoutTheLayerKey) {
  // The record is built with code 4, which then appears in the second message.
  MultilayerLanduseRecord record(4);
  try {
    record.ParseBlock(log_, "4 a { k_extinct = 0.5; }\n");
    FAIL() << "no error";
  } catch (const ErrorCode& error) {
    EXPECT_EQ(error.code, 110);
  }
  EXPECT_TRUE(Logged("multiple landuse table: parameter Landuse_Layers not found 4 a { k_extinct = 0.5; }"));
  EXPECT_TRUE(Logged("multilayer_landuse_table code 4: some parameters could not be read\n4 a {"));
}

}  // namespace
}  // namespace tolvo
