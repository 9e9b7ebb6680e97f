/*
 * Compiles a formula text once, at construction, into a postfix instruction list and runs that
 * list on a fixed-size value stack. ExpressionCompiler reads the text by recursive descent and
 * appends instructions to the program's code_, keeping every variable name in one names_ string; a
 * syntax error becomes a final kRaise instruction instead of an exception to the caller. Both Run
 * overloads share RunOn and differ only in how loads and stores reach variables: by name in an
 * ExpressionVariables list, or by slots fixed beforehand with Bind, whose result goes to the slot
 * Run of the same program.
 */
#include "runoff/expression_program.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tolvo {
namespace {

// Token classes of the language; only blank and tab separate tokens.
constexpr bool IsWhiteSpace(char c) { return c == ' ' || c == '\t'; }
// '-' is not in this set, so it never joins an operator run: "a=-1" reads as "=" then "-", while
// "!=" or "!*" stay one token.
constexpr bool IsOperatorChar(char c) {
  return c != '\0' && std::string_view("&|<>=+/*%^!").find(c) != std::string_view::npos;
}
constexpr bool IsMinus(char c) { return c == '-'; }
constexpr bool IsParenthesis(char c) { return c == '(' || c == ')'; }
constexpr bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsDigitDot(char c) { return IsDigit(c) || c == '.'; }

enum class TokenType { kNothing = -1, kDelimiter = 0, kNumber = 1, kVariable = 2, kFunction = 3, kUnknown = 4 };

// Operator codes by exact text; -1 for any other text.
constexpr std::array<std::string_view, 18> kOperators = {
    "&", "|", "<<", ">>", "=", "<>", "<", ">", "<=", ">=", "+", "-", "*", "/", "%", "||", "^", "!"};
// Indexes into kOperators: 11 is "-", 16 is "^" (power) and 17 is "!" (postfix factorial); "||" at
// 15 is exclusive or, see ApplyOperator.
constexpr int kMinus = 11;
constexpr int kPower = 16;
constexpr int kFactorialOperator = 17;

// Matches the whole token, so an operator run with no entry, such as "=<" or "!!", gets -1; no
// parse level takes -1, and Statement then reports it as an unknown operator.
int GetOperatorCode(std::string_view token) {
  for (std::size_t i = 0; i < kOperators.size(); ++i) {
    if (token == kOperators[i]) return static_cast<int>(i);
  }
  return -1;
}

constexpr std::array<std::string_view, 13> kFunctions = {"ABS", "EXP", "SIGN", "SQRT", "LOG",  "LOG10",    "SIN",
                                                         "COS", "TAN", "ASIN", "ACOS", "ATAN", "FACTORIAL"};
// Index of FACTORIAL in kFunctions; RunOn sends it to Factorial, not to EvalFunction.
constexpr int kFactorialFunction = 12;

constexpr double kEuler = 2.718281828459045;
constexpr double kPi = 3.141592653589793;

// Deepest value stack a text of at most 255 characters can need (one value per two
// characters at most).
constexpr int kStackSize = 256;

// An operand of the integer operators.
std::int32_t ToInt32(double x) {
  // NaN gives 0, values past the int32 range saturate at its ends, all else truncates toward zero:
  // 3.7 gives 3, -3.7 gives -3, 1e10 gives 2147483647.
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

// Only the low five bits of b count, so b = 33 shifts by 1 and b = -1 by 31; shifting the unsigned
// pattern keeps a left shift of a negative value defined.
std::int32_t Shift(std::int32_t a, std::int32_t b, bool left) {
  const auto pattern = static_cast<std::uint32_t>(a);
  const unsigned count = static_cast<std::uint32_t>(b) & 31u;
  if (left) return static_cast<std::int32_t>(pattern << count);
  // Arithmetic shift: the sign bit is copied into the vacated bits.
  const std::uint32_t shifted = pattern >> count;
  // Example: a = -8 is 0xFFFFFFF8; a shift by 1 gives 0x7FFFFFFC, the fill 0x80000000 restores the
  // sign and the result is -4.
  const std::uint32_t sign_fill = (a < 0 && count > 0) ? ~(~0u >> count) : 0u;
  return static_cast<std::int32_t>(shifted | sign_fill);
}

// Both operands are truncated to int32 first and the sign follows the dividend: 7.9 % -3 is 7 % -3
// = 1; a zero divisor gives NaN, not an error.
double Remainder(double x, double y) {
  const std::int32_t a = ToInt32(x);
  const std::int32_t b = ToInt32(y);
  if (b == 0) return std::numeric_limits<double>::quiet_NaN();
  if (b == -1) return 0.0;  // also the smallest integer, whose quotient by -1 has no int32
  return static_cast<double>(a % b);
}

// Codes 0-3 and 15 work on truncated int32 operands, comparisons give 1 or 0, and division follows
// IEEE rules, so 1/0 is infinity; code 17 never reaches here because "!" compiles to kFactorial.
double ApplyOperator(int code, double a, double b) {
  switch (code) {
    case 0: return static_cast<double>(ToInt32(a) & ToInt32(b));
    case 1: return static_cast<double>(ToInt32(a) | ToInt32(b));
    case 2: return static_cast<double>(Shift(ToInt32(a), ToInt32(b), true));
    case 3: return static_cast<double>(Shift(ToInt32(a), ToInt32(b), false));
    case 4: return a == b ? 1.0 : 0.0;
    case 5: return a == b ? 0.0 : 1.0;
    case 6: return a < b ? 1.0 : 0.0;
    case 7: return a > b ? 1.0 : 0.0;
    case 8: return a <= b ? 1.0 : 0.0;
    case 9: return a >= b ? 1.0 : 0.0;
    case 10: return a + b;
    case 11: return a - b;
    case 12: return a * b;
    case 13: return a / b;
    case 14: return Remainder(a, b);
    case 15: return static_cast<double>(ToInt32(a) ^ ToInt32(b));
    case 16: return std::pow(a, b);
    default: return std::numeric_limits<double>::quiet_NaN();  // the compiler emits no other code
  }
}

// Out-of-domain arguments give the library's NaN or infinity (SQRT(-1), LOG(0)) and are not
// reported as errors.
double EvalFunction(int function, double x) {
  switch (function) {
    case 0: return std::fabs(x);
    case 1: return std::exp(x);
    case 2: return Sign(x);
    case 3: return std::sqrt(x);
    case 4: return std::log(x);
    case 5: return std::log10(x);
    case 6: return std::sin(x);
    case 7: return std::cos(x);
    case 8: return std::tan(x);
    case 9: return std::asin(x);
    case 10: return std::acos(x);
    case 11: return std::atan(x);
    default: return std::numeric_limits<double>::quiet_NaN();  // factorial is handled by the caller
  }
}

int FunctionNumber(std::string_view name) {
  for (std::size_t i = 0; i < kFunctions.size(); ++i) {
    if (SameNameIgnoringCase(name, kFunctions[i])) return static_cast<int>(i);
  }
  return -1;
}

// Value of a number token: its longest leading part that reads as a decimal number, 0
// when none does (so "1.2.3" is 1.2, "." is 0 and "5e+" is 5).
double NumberValue(std::string_view token) {
  // The copy ends the string at the token's end so strtod cannot read on into the text: in "0x1F"
  // the token is "0", which a read of the whole text would take as hexadecimal.
  const std::string copy(token);
  return std::strtod(copy.c_str(), nullptr);
}

}  // namespace

// Multiplies n down to 2 and stops once the product is infinite; 5 gives 120, while 0 gives
// product 0, which becomes 1.
bool Factorial(double x, double& result) {
  const std::int32_t n = ToInt32(x);
  // Fractions, NaN and values outside int32 fail here, and RunOn reports kIntegerExpected.
  if (static_cast<double>(n) != x) return false;
  double product = n;
  for (std::int32_t k = n - 1; k >= 2 && !std::isinf(product); --k) product *= k;
  result = product == 0 ? 1.0 : product;
  return true;
}

// NaN gives 0, as both comparisons are false.
double Sign(double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); }

// Reads a text by recursive descent, one precedence level per operation, and emits the
// postfix program. Every operation starts on the first token of its construct and ends on
// the first token after it. A syntax error emits the raising instruction and ends the
// reading (Stop).
class ExpressionCompiler {
 public:
  // text_ views the program's own text, and every token_ is a view into it, so no token outlives
  // the program.
  explicit ExpressionCompiler(ExpressionProgram& program) : program_(program), text_(program.text_) {}

  void Compile() {
    try {
      Statement();
    } catch (const Stop&) {
      // The program ends with the instruction that raises the error.
    }
  }

 private:
  using Op = ExpressionProgram::Op;
  using Instruction = ExpressionProgram::Instruction;
  // Thrown only by Raise, after it has emitted the raising instruction.
  struct Stop {};

  // A leading variable followed by exactly "=" is an assignment; "a = b = c" stores the comparison
  // b = c in a, because the second "=" is parsed as the equality operator.
  void Statement() {
    if (text_.size() > kMaxExpressionLength) Raise(kExpressionTooLong, -1);
    pos_ = 0;
    GetToken();
    // Text that is empty or only blanks yields the end token, a delimiter with an empty token.
    if (type_ == TokenType::kDelimiter && token_.empty()) Raise(kEmptyExpression, TokenColumn());
    if (type_ == TokenType::kVariable) {
      const std::string_view name = token_;
      const std::size_t after_name = pos_;
      GetToken();
      if (type_ == TokenType::kDelimiter && token_ == "=") {
        GetToken();
        ParseBitwise();
        // The store follows the code of its value, so at run time the value is already on the
        // stack.
        Emit({.op = Op::kStore, .column = TokenColumn()}, name);
      } else {
        // No assignment: the name is restored as the current token and pos_ set back to just after
        // it, so parsing starts again at the name.
        token_ = name;
        type_ = TokenType::kVariable;
        pos_ = after_name;
        ParseBitwise();
      }
    } else {
      ParseBitwise();
    }
    // After a full parse only the end token may remain; a leftover value or name is an unexpected
    // part, and a leftover ")" or unknown operator run is an unknown operator.
    if (type_ != TokenType::kDelimiter) Raise(kUnexpectedPart, TokenColumn(), token_);
    if (!token_.empty()) Raise(kUnknownOperator, TokenColumn(), token_);
  }

  // Each call skips blanks and sets token_ and type_ for the next token; at the end of the text it
  // gives a delimiter with an empty token, which ends every parse level.
  void GetToken() {
    type_ = TokenType::kNothing;
    token_ = {};
    while (pos_ < text_.size() && IsWhiteSpace(text_[pos_])) ++pos_;
    const std::size_t start = pos_;
    if (pos_ == text_.size()) {
      type_ = TokenType::kDelimiter;
      return;
    }
    const char c = text_[pos_];
    // '-' and parentheses are always single-character tokens, so "--3" is two minus tokens, and
    // the second fails in ParseValue as a value expected.
    if (IsMinus(c) || IsParenthesis(c)) {
      type_ = TokenType::kDelimiter;
      ++pos_;
    } else if (IsOperatorChar(c)) {
      type_ = TokenType::kDelimiter;
      while (pos_ < text_.size() && IsOperatorChar(text_[pos_])) ++pos_;
    } else if (IsDigitDot(c)) {
      type_ = TokenType::kNumber;
      while (pos_ < text_.size() && IsDigitDot(text_[pos_])) ++pos_;
      // An exponent marker joins the number even with no digits after it, so "5e+" is one token
      // worth 5.
      if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
      }
    } else if (IsAlpha(c)) {
      while (pos_ < text_.size() && (IsAlpha(text_[pos_]) || IsDigit(text_[pos_]))) ++pos_;
      std::size_t next = pos_;
      while (next < text_.size() && IsWhiteSpace(text_[next])) ++next;
      // A name followed, after any blanks, by "(" is a function call; so "pi (2)" is read as a
      // call of an unknown function, not as the constant.
      type_ = next < text_.size() && text_[next] == '(' ? TokenType::kFunction : TokenType::kVariable;
    } else {
      type_ = TokenType::kUnknown;
      pos_ = text_.size();
      // The rest of the text becomes the reported part, and the error column is 1-based.
      token_ = text_.substr(start);
      Raise(kSyntaxErrorInPart, static_cast<int>(start) + 1, token_);
    }
    token_ = text_.substr(start, pos_ - start);
  }

  // 1-based column of the current token's first character, as pos_ sits just past it: in "a + b"
  // the "+" ends at pos_ 3 and gets column 3; the end token gets length + 1.
  int TokenColumn() const { return static_cast<int>(pos_) - static_cast<int>(token_.size()) + 1; }
  int OperatorCode() const { return GetOperatorCode(token_); }

  // One binary level: operands by `next`, operators with codes first..last.
  template <typename Next>
  void BinaryLevel(int first, int last, Next next) {
    next();
    // Left-associative: each operator is emitted after its right operand, so "8-2-1" runs as
    // (8-2)-1 = 5.
    for (int code = OperatorCode(); code >= first && code <= last; code = OperatorCode()) {
      GetToken();
      next();
      Emit({.op = Op::kBinary, .code = code});
    }
  }

  void ParseBitwise() {
    // Lowest level: "&", "|" and the shifts bind looser than comparisons, so "1 < 2 & 3" is (1 <
    // 2) & 3.
    BinaryLevel(0, 3, [this] { ParseComparison(); });
  }
  void ParseComparison() {
    BinaryLevel(4, 9, [this] { ParseSum(); });
  }
  void ParseSum() {
    BinaryLevel(10, 11, [this] { ParseProduct(); });
  }
  void ParseProduct() {
    // "||" (exclusive or) shares this level with "*", "/" and "%".
    BinaryLevel(12, 15, [this] { ParsePower(); });
  }
  void ParsePower() {
    // Power is left-associative like the others: "2^3^2" is (2^3)^2 = 64.
    BinaryLevel(kPower, kPower, [this] { ParseFactorial(); });
  }

  void ParseFactorial() {
    ParseNegation();
    // Repeated factorials need blanks between them ("3! !"), since "!!" is read as one unknown
    // operator.
    while (OperatorCode() == kFactorialOperator) {
      GetToken();
      Emit({.op = Op::kFactorial, .column = -1});
    }
  }

  // Negation binds tighter than power, so "-2^2" runs as (-2)^2 = 4; only one minus is taken, so
  // "--2" fails.
  void ParseNegation() {
    if (OperatorCode() != kMinus) {
      ParseFunction();
      return;
    }
    GetToken();
    ParseFunction();
    Emit({.op = Op::kNegate});
  }

  void ParseFunction() {
    if (type_ != TokenType::kFunction) {
      ParseParentheses();
      return;
    }
    const std::string_view name = token_;
    GetToken();
    ParseParentheses();
    const int function = FunctionNumber(name);
    // The unknown name is reported only after its argument has parsed, at the column of the token
    // after ")".
    if (function < 0) Raise(kUnknownFunction, TokenColumn(), name);
    Emit({.op = Op::kFunction, .code = function, .column = TokenColumn()});
  }

  void ParseParentheses() {
    if (type_ != TokenType::kDelimiter || token_ != "(") {
      ParseValue();
      return;
    }
    GetToken();
    ParseBitwise();
    // An opening parenthesis parses a whole expression from the lowest level and must be closed
    // right after it.
    if (type_ != TokenType::kDelimiter || token_ != ")") Raise(kParenthesisMissing, TokenColumn());
    GetToken();
  }

  void ParseValue() {
    if (type_ == TokenType::kNumber) {
      Emit({.op = Op::kPush, .value = NumberValue(token_)});
    } else if (type_ == TokenType::kVariable) {
      // Constants win over variables of the same name.
      if (SameNameIgnoringCase(token_, "EULER")) {
        Emit({.op = Op::kPush, .value = kEuler});
      } else if (SameNameIgnoringCase(token_, "PI")) {
        Emit({.op = Op::kPush, .value = kPi});
      } else {
        Emit({.op = Op::kLoad, .column = TokenColumn()}, token_);
      }
    } else {
      // An empty token means the text ended too early; any other token, such as ")" or an
      // operator, is where a value was expected.
      Raise(token_.empty() ? kUnexpectedEnd : kValueExpected, TokenColumn());
    }
    GetToken();
  }

  // Names are appended to one shared string and each instruction keeps only its offset and length
  // there; depth_ follows the run-time stack (push and load add a value, a binary operator removes
  // one, all other ops keep the count), and its peak becomes max_depth_.
  void Emit(Instruction instruction, std::string_view name = {}) {
    instruction.name_first = static_cast<std::uint32_t>(program_.names_.size());
    instruction.name_length = static_cast<std::uint32_t>(name.size());
    program_.names_.append(name);
    switch (instruction.op) {
      case Op::kPush:
      case Op::kLoad: ++depth_; break;
      case Op::kBinary: --depth_; break;
      default: break;
    }
    program_.max_depth_ = std::max(program_.max_depth_, depth_);
    program_.code_.push_back(instruction);
  }

  // Instructions emitted before the error still run first, so a store earlier in the text takes
  // place, and an unknown variable earlier in the text is reported instead of this error.
  [[noreturn]] void Raise(int id, int column, std::string_view part = {}) {
    Emit({.op = Op::kRaise, .code = id, .column = column}, part);
    throw Stop{};
  }

  ExpressionProgram& program_;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string_view token_;
  TokenType type_ = TokenType::kNothing;
  // Values the compiled code will have on the stack at the current point.
  int depth_ = 0;
};

ExpressionProgram::ExpressionProgram(std::string_view text) : text_(text) {
  ExpressionCompiler(*this).Compile();
  // The fixed stack of RunOn has kStackSize entries, so the compiled peak must fit in it.
  assert(max_depth_ <= kStackSize);
}

ExpressionFailure ExpressionProgram::Run(ExpressionVariables& variables, double& value) const {
  struct Named {
    const ExpressionProgram& program;
    ExpressionVariables& variables;
    // Each run looks the name up again; the instruction index is not used.
    const double* Load(std::size_t /*i*/, const Instruction& in) const { return variables.Find(program.NameOf(in)); }
    void Store(std::size_t /*i*/, const Instruction& in, double x) const {
      variables.SetVariable(program.NameOf(in), x);
    }
  } named{*this, variables};
  return RunOn(named, value);
}

// Gives one slot per load or store instruction and -1 elsewhere, indexed like code_;
// ExpressionSlots hands the same slot to every use of one name.
std::vector<int> ExpressionProgram::Bind(ExpressionSlots& slots) const {
  std::vector<int> binding(code_.size(), -1);
  for (std::size_t i = 0; i < code_.size(); ++i) {
    if (code_[i].op == Op::kLoad || code_[i].op == Op::kStore) binding[i] = slots.Bind(NameOf(code_[i]));
  }
  return binding;
}

ExpressionFailure ExpressionProgram::Run(std::span<const int> binding, ExpressionSlotValues& values,
                                         double& value) const {
  // The binding must be the result of Bind on this same program.
  assert(binding.size() == code_.size());
  struct Slotted {
    std::span<const int> binding;
    ExpressionSlotValues& values;
    const double* Load(std::size_t i, const Instruction& /*in*/) const { return values.Find(binding[i]); }
    void Store(std::size_t i, const Instruction& /*in*/, double x) const { values.Set(binding[i], x); }
  } slotted{binding, values};
  return RunOn(slotted, value);
}

template <class Variables>
ExpressionFailure ExpressionProgram::RunOn(Variables& variables, double& value) const {
  // Left uninitialised; the compiler's depth check keeps every read at an index already written.
  std::array<double, kStackSize> stack;
  int top = 0;  // number of values on the stack
  for (std::size_t i = 0; i < code_.size(); ++i) {
    const Instruction& in = code_[i];
    switch (in.op) {
      case Op::kPush: stack[static_cast<std::size_t>(top++)] = in.value; break;
      case Op::kLoad: {
        const double* found = variables.Load(i, in);
        // On any failure the result value is left unchanged, and the failure carries the id,
        // column and name of the instruction.
        if (found == nullptr) return {kUnknownVariable, in.column, NameOf(in)};
        stack[static_cast<std::size_t>(top++)] = *found;
        break;
      }
      case Op::kNegate: stack[static_cast<std::size_t>(top - 1)] = -stack[static_cast<std::size_t>(top - 1)]; break;
      case Op::kBinary:
        // Pops the right operand and replaces the left in place: with [8, 2] on the stack, "-"
        // leaves [6].
        --top;
        stack[static_cast<std::size_t>(top - 1)] =
            ApplyOperator(in.code, stack[static_cast<std::size_t>(top - 1)], stack[static_cast<std::size_t>(top)]);
        break;
      case Op::kFactorial:
      case Op::kFunction: {
        double& x = stack[static_cast<std::size_t>(top - 1)];
        // Postfix "!" and FACTORIAL(x) share Factorial; both report the part "factorial", with
        // column -1 for "!".
        if (in.op == Op::kFactorial || in.code == kFactorialFunction) {
          if (!Factorial(x, x)) return {kIntegerExpected, in.column, "factorial"};
        } else {
          x = EvalFunction(in.code, x);
        }
        break;
      }
      // The stored value stays on the stack, so an assignment also returns the value it stores.
      case Op::kStore: variables.Store(i, in, stack[static_cast<std::size_t>(top - 1)]); break;
      case Op::kRaise: return {in.code, in.column, NameOf(in)};
    }
  }
  // The result is the last value left on the stack.
  value = stack[static_cast<std::size_t>(top - 1)];
  return {};
}

}  // namespace tolvo
