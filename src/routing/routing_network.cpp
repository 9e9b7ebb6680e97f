/*
 * Reads one block of the routing description, already joined into one text, into a BlockEntries.
 * BlockReader drives a BlockCursor through the text in several passes. The first pass runs from
 * the "TG" code through the area, the scale factor and every "OL" entry. It then restarts from the
 * top for "SUMTRIB", again for "ZL", and twice more to note where each "AL" and "SP" keyword
 * stands; those entries are read elsewhere from their offsets. Each value is the first number
 * after the next "=", so the order of the values inside an entry decides which field gets which.
 * The first wrong entry is logged with its block and entry name through fatal.
 */
#include "routing/routing_network.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "routing/routing_description.h"

namespace tolvo {
namespace {

// A read position in the joined text of one block; reads numbers and words the way a
// stream extraction does: leading blanks skipped, the value ends at the first character
// that cannot continue it.
class BlockCursor {
 public:
  explicit BlockCursor(std::string_view text) : text_(text) {}

  // Moves behind the next occurrence of `keyword`; false (position kept) when none follows.
  bool SkipPast(std::string_view keyword) {
    // The search starts at the current position, so a keyword already passed is not found again
    // until Restart.
    const std::size_t at = text_.find(keyword, position_);
    if (at == std::string_view::npos) return false;
    // keyword_at_ keeps the offset of the keyword itself, which Read records for the "AL" and "SP"
    // entries.
    keyword_at_ = at;
    position_ = at + keyword.size();
    return true;
  }
  void Restart() { position_ = 0; }
  std::size_t position() const { return position_; }
  std::size_t keyword_at() const { return keyword_at_; }

  std::optional<long long> ReadInteger() {
    SkipBlanks();
    // strtoll parses a copy of at most the next 32 characters, so a longer digit run is cut there.
    const std::string rest(Rest(32));
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(rest.c_str(), &end, 10);
    // A value outside the int range is refused like a missing one, so the later casts to int keep
    // the value read.
    if (end == rest.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
    // Only the characters strtoll used are consumed: for " 12&4" the position stops at the "&".
    position_ += static_cast<std::size_t>(end - rest.c_str());
    return value;
  }
  std::optional<double> ReadReal() {
    SkipBlanks();
    const std::size_t start = position_;
    std::size_t end = start;
    if (end < text_.size() && (text_[end] == '+' || text_[end] == '-')) ++end;
    const std::size_t digits_from = end;
    while (end < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[end])) || text_[end] == '.')) ++end;
    // Only a sign followed by a run of digits and dots is taken. "-.5" passes; for "-x" nothing is
    // read, and the position stays behind the skipped blanks.
    if (end == digits_from) return std::nullopt;
    if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
      std::size_t exponent = end + 1;
      if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-')) ++exponent;
      // The exponent is taken only when a digit follows the "e", with an optional sign between: in
      // "5e" or "5e+" the number ends at the "5", and the "e" stays unread.
      if (exponent < text_.size() && std::isdigit(static_cast<unsigned char>(text_[exponent]))) {
        end = exponent;
        while (end < text_.size() && std::isdigit(static_cast<unsigned char>(text_[end]))) ++end;
      }
    }
    const std::string number(text_.substr(start, end - start));
    char* parsed_end = nullptr;
    // strtod may stop before the scanned end. For "1.2.3" it parses 1.2, and the position is set
    // just behind it, leaving ".3".
    const double value = std::strtod(number.c_str(), &parsed_end);
    // An overflowing number such as "1e999" becomes infinity and is refused.
    if (parsed_end == number.c_str() || !std::isfinite(value)) return std::nullopt;
    position_ = start + static_cast<std::size_t>(parsed_end - number.c_str());
    return value;
  }
  // The next word: characters up to the next blank.
  std::string ReadWord() {
    SkipBlanks();
    const std::size_t start = position_;
    while (position_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
    return std::string(text_.substr(start, position_ - start));
  }
  // The first number after the next "="; none when no "=" follows or no number after it.
  std::optional<double> ValueAfterEquals() {
    // With no "=" ahead, the position does not move. With an "=" but no number after it, the
    // position stays behind the "=" and its blanks.
    if (!SkipPast("=")) return std::nullopt;
    return ReadReal();
  }
  // The text from the position up to the first blank, "(" or "k".
  std::string_view ListText() const {
    // A "k" also ends the list, so for "&4&5kh=" the list is "&4&5".
    const std::size_t end = text_.find_first_of(" \t(k", position_);
    return text_.substr(position_, end == std::string_view::npos ? std::string_view::npos : end - position_);
  }

 private:
  void SkipBlanks() {
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
  }
  std::string_view Rest(std::size_t n) const { return text_.substr(position_, n); }

  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t keyword_at_ = 0;
};

std::string Text(double value) {
  std::ostringstream text;
  // Default stream formatting keeps six significant digits, so 0.0001234567 is written
  // 0.000123457.
  text << value;
  return text.str();
}

// "OL 12": an entry named by its keyword and code.
std::string EntryName(const char* keyword, std::optional<long long> code) {
  std::string name(keyword);
  // Without a code, the name is the bare keyword, as in "ZL".
  if (code) {
    name += ' ';
    name += std::to_string(*code);
  }
  return name;
}

// Reads one block, logging and raising the first error met.
class BlockReader {
 public:
  BlockReader(std::string_view text, int block, const SubbasinCodes& codes, int n_inflows, DiagnosticsLog& log)
      : cursor_(text), text_(text), block_(block), codes_(codes), n_inflows_(n_inflows), log_(log) {}

  BlockEntries Read() {
    // These counts cover the whole block text, labels included, by the same substring rule as the
    // first reading.
    entries_.counts = {.ol = CountSubstring(text_, "OL"),
                       .sumtrib = CountSubstring(text_, "SUMTRIB"),
                       .ampersand = CountSubstring(text_, "&"),
                       .zl = CountSubstring(text_, "ZL"),
                       .al = CountSubstring(text_, "AL"),
                       .sp = CountSubstring(text_, "SP")};
    // BuildRoutingObjects starts every block text with its "TG" line, so the cursor lands behind
    // "TG", ready for the own code.
    cursor_.SkipPast("TG");
    ReadOwnCode();
    entry_ = "TG " + std::to_string(entries_.own_code);
    // The area and the scale factor are the first two "=" values after the code. The "OL" search
    // below continues from behind them.
    entries_.area_km2 = PositiveValue("area");
    entries_.scale_factor = PositiveValue("scale factor");
    ReadTributaries();
    ReadGroups();
    ReadInflows();
    // The "AL" and "SP" entries are not parsed here. Only the offsets of their keywords are
    // recorded, in text order.
    cursor_.Restart();
    while (cursor_.SkipPast("AL")) entries_.abstraction_at.push_back(cursor_.keyword_at());
    cursor_.Restart();
    while (cursor_.SkipPast("SP")) entries_.reservoir_at.push_back(cursor_.keyword_at());
    // Moving out leaves entries_ empty; ReadBlock calls Read once on a fresh reader.
    return std::move(entries_);
  }

 private:
  [[noreturn]] void EntryError(const std::string& what) {
    fatal(log_, kRoutingEntryError,
          "routing description " + std::to_string(block_) + ", entry " + entry_ + ": " + what);
  }

  void ReadOwnCode() {
    const std::optional<long long> code = cursor_.ReadInteger();
    if (!code) {
      // With no code, the entry is named by its keyword alone, the same way EntryName names the
      // other keywords.
      entry_ = "TG";
      EntryError("no sub-basin code after \"TG\"");
    }
    if (!codes_.Valid(*code))
      fatal(log_, kRoutingEntryError, "there is no subbasin with code " + std::to_string(*code));
    entries_.own_code = static_cast<int>(*code);
  }

  double Value(const std::string& label) {
    const std::optional<double> value = cursor_.ValueAfterEquals();
    if (!value) EntryError("no number after a \"=\" for the " + label);
    return *value;
  }
  double PositiveValue(const std::string& label) {
    const double value = Value(label);
    // Zero is refused here, not only negatives.
    if (value <= 0) {
      EntryError("the " + label + " is " + std::to_string(value) + ", it must be above 0");
    }
    return value;
  }
  ChannelValues ReadChannelValues() {
    static constexpr const char* kLabels[] = {"retention constant of the main channel",
                                              "retention constant of the flood plain",
                                              "width of the main channel",
                                              "width of the flood plains",
                                              "depth of the main channel",
                                              "roughness of the main channel",
                                              "roughness of the flood plain",
                                              "slope",
                                              "channel length",
                                              "catchment area of the channel"};
    ChannelValues v;
    double* fields[] = {&v.kh_h,    &v.kv_h,    &v.bm_m,  &v.bf_m,     &v.d_m,
                        &v.mm_m13s, &v.mf_m13s, &v.slope, &v.length_m, &v.catchment_km2};
    // The ten values are taken in this fixed order, each from the next "=", whatever label
    // precedes it: the fifth "=" of the entry always fills the depth of the main channel.
    for (std::size_t i = 0; i < 10; ++i) *fields[i] = Value(kLabels[i]);
    // Retention constants, widths, slope and length cannot be negative, and a roughness
    // of 0 would stop the flow in the channel altogether.
    for (std::size_t i : {0, 1, 2, 3, 7, 8}) {
      if (*fields[i] < 0) {
        EntryError("the " + std::string(kLabels[i]) + " is " + Text(*fields[i]) + ", it must not be negative");
      }
    }
    for (std::size_t i : {5, 6}) {
      if (*fields[i] <= 0) {
        EntryError("the " + std::string(kLabels[i]) + " is " + Text(*fields[i]) + ", it must be above 0");
      }
    }
    return v;
  }

  // A tributary code read after its keyword, checked; `final_newline` ends the messages of
  // an "OL" entry.
  int ReadTributaryCode(const char* keyword, int channel, bool final_newline) {
    const std::optional<long long> code = cursor_.ReadInteger();
    // entry_ is set before the checks, so every later EntryError names this entry.
    entry_ = EntryName(keyword, code);
    if (!code) EntryError(std::string("no sub-basin code after \"") + keyword + "\"");
    const std::string end = final_newline ? "\n" : "";
    if (!codes_.Valid(*code)) {
      fatal(log_, kRoutingEntryError,
            "there cant be a tributary with code " + std::to_string(*code) + " for no subbasin (according to zones)" +
                end);
    }
    // This refuses only a direct route of a sub-basin into itself; longer circles are found by
    // RefuseRoutingCycles once all blocks are read.
    if (*code == entries_.own_code) {
      fatal(log_, kRoutingEntryError,
            "subbasin " + std::to_string(entries_.own_code) + ": code of tributary " + std::to_string(channel) + " (" +
                std::to_string(*code) +
                ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a "
                "subbasin back into \nthe same subbasin. Use a reservoir instead." +
                end);
    }
    return static_cast<int>(*code);
  }

  void ReadTributaries() {
    // Each code is read directly behind its "OL", and its ten values from the "=" signs after it.
    while (cursor_.SkipPast("OL")) {
      ChannelEntry channel;
      // NextChannel numbers the "OL" entries 1, 2, … in text order, and the count carries on
      // through the "SUMTRIB" and "ZL" entries.
      channel.source_code = ReadTributaryCode("OL", NextChannel(), true);
      channel.values = ReadChannelValues();
      entries_.channels.push_back(std::move(channel));
    }
  }

  void ReadGroups() {
    // Restarting lets a "SUMTRIB" entry be found wherever it stands in the block, even before an
    // "OL".
    cursor_.Restart();
    while (cursor_.SkipPast("SUMTRIB")) {
      ChannelEntry channel;
      channel.kind = ChannelKind::kGroup;
      channel.source_code = ReadTributaryCode("SUMTRIB", NextChannel(), false);
      // The list starts right behind the first code: for "SUMTRIB 3&4&5 (kh=..." it is "&4&5",
      // which gives members 4 and 5.
      const std::string_view list = cursor_.ListText();
      for (std::size_t at = list.find('&'); at != std::string_view::npos; at = list.find('&', at + 1)) {
        // Each member is read by a cursor of its own from the text after its "&", so blanks
        // between the "&" and the code are skipped.
        BlockCursor member(list.substr(at + 1));
        const std::optional<long long> code = member.ReadInteger();
        if (!code || !codes_.Valid(*code) || *code == entries_.own_code) {
          // The message quotes the characters the member's cursor passed. When no integer
          // followed, that is only the "&" and any blanks.
          EntryError("\"&" + std::string(list.substr(at + 1, member.position())) +
                     "\" names no sub-basin that can flow into sub-basin " + std::to_string(entries_.own_code));
        }
        // The check runs before the push, so the tenth member is refused and nine are kept.
        if (static_cast<int>(channel.code_list.size()) == kMaxGroupMembers) {
          EntryError("more than " + std::to_string(kMaxGroupMembers) + " \"&\" codes");
        }
        channel.code_list.push_back(static_cast<int>(*code));
      }
      // The values are read from the main cursor, which still stands behind the first code; the
      // "&" list holds no "=", so the first value comes after it.
      channel.values = ReadChannelValues();
      entries_.channels.push_back(std::move(channel));
    }
  }

  void ReadInflows() {
    cursor_.Restart();
    while (cursor_.SkipPast("ZL")) {
      NextChannel();
      ChannelEntry channel;
      channel.kind = ChannelKind::kInflow;
      const std::optional<long long> code = cursor_.ReadInteger();
      entry_ = EntryName("ZL", code);
      if (!code) EntryError("no inflow code after \"ZL\"");
      // The code is checked against the "ZL" count of the whole description: with 3 such entries,
      // only codes 1 to 3 exist.
      if (*code > n_inflows_ || *code < 1) {
        fatal(log_, kRoutingInflowError,
              "there is/are only " + std::to_string(n_inflows_) +
                  " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least " +
                  std::to_string(*code) + "! in " + "routing_model");
      }
      InflowEntry& inflow = channel.inflow;
      inflow.code = static_cast<int>(*code);
      // The mode is the word after the next "=": "ZL 2 = extern q.txt 5 3" gives mode "extern",
      // file "q.txt", start row 5 and first column 3.
      if (!cursor_.SkipPast("=")) EntryError("no \"=\" before the mode of the inflow");
      // A word runs to the next blank, so "constant2.5" is one word and an unknown mode.
      const std::string mode = cursor_.ReadWord();
      if (mode == "constant") {
        inflow.kind = InflowKind::kConstant;
        const std::optional<double> value = cursor_.ReadReal();
        if (!value) EntryError("no number after \"constant\"");
        if (*value < 0) EntryError("the constant inflow is " + Text(*value) + " m3/s, it must not be negative");
        inflow.constant_m3s = *value;
      } else if (mode == "extern") {
        inflow.kind = InflowKind::kExternal;
        inflow.file = cursor_.ReadWord();
        const std::optional<long long> row = cursor_.ReadInteger();
        // The column is read only after a row was read, so a missing row also shows up as a
        // missing column.
        const std::optional<long long> column = row ? cursor_.ReadInteger() : std::nullopt;
        if (inflow.file.empty() || inflow.file.size() > 299 || !column) {
          EntryError("\"extern\" needs a file name (at most 299 characters), a start row and a first column");
        }
        inflow.start_row = static_cast<int>(*row);
        inflow.first_column = static_cast<int>(*column);
      } else if (mode == "intern") {
        inflow.kind = InflowKind::kInternal;
      } else {
        fatal(log_, kRoutingInflowError,
              "the modus \"" + mode + "\" is not supported for inflow " + std::to_string(inflow.code));
      }
      // For an inflow channel, the source code is the inflow code, not a sub-basin code.
      channel.source_code = inflow.code;
      // The ten channel values come after the mode's own values, from the next "=" on.
      channel.values = ReadChannelValues();
      entries_.channels.push_back(std::move(channel));
    }
  }

  int NextChannel() { return ++channel_number_; }

  BlockCursor cursor_;
  std::string_view text_;
  int block_;
  const SubbasinCodes& codes_;
  int n_inflows_;
  DiagnosticsLog& log_;
  BlockEntries entries_;
  std::string entry_;
  int channel_number_ = 0;
};

}  // namespace

BlockEntries ReadBlock(std::string_view text, int block, const SubbasinCodes& codes, int n_inflows,
                       DiagnosticsLog& log) {
  // Each block gets a fresh reader, so counts, channel numbers and the entry name start anew for
  // every block.
  return BlockReader(text, block, codes, n_inflows, log).Read();
}

}  // namespace tolvo
