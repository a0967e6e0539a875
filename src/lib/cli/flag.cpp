/*
 * Declares, looks up and parses flags. String and Bool wrap the caller's variable in a value
 * object and pass it to Add, which checks the names and records the default as text. Parse resets
 * the flags, then hands each flag word to ParseLong or ParseShortGroup, and both store through
 * SetFromWord. ClassifyWord applies the same syntax without setting anything, for code that must
 * tell flags from other words before parsing. The two readings have to stay in step.
 */
#include "lib/cli/flag.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "lib/base/format.hpp"
#include "lib/cli/errors.hpp"

namespace binkeeper::cli {

Error StringValue::Set(std::string_view text) {
  target_->assign(text);
  return {};
}

Error BoolValue::Set(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "false", "FALSE", "False"};
  // Only these exact spellings count: "yes", "tRUE" and an empty text are errors and leave the
  // target as it was.
  if (std::ranges::find(kTrue, text) != kTrue.end()) {
    *target_ = true;
  } else if (std::ranges::find(kFalse, text) != kFalse.end()) {
    *target_ = false;
  } else {
    return NewError("want true or false");
  }
  return {};
}

// Replaces an earlier completion choice and returns the flag, so calls can be chained after the
// declaration.
Flag& Flag::CompleteFilenames(std::vector<std::string> file_extensions) {
  completion = ValueCompletion::kFilenames;
  extensions = std::move(file_extensions);
  return *this;
}

Flag& Flag::CompleteDirectories() {
  completion = ValueCompletion::kDirectories;
  // Extensions belong to file name completion, so those of an earlier choice are dropped.
  extensions.clear();
  return *this;
}

Flag& Flag::Hide() {
  hidden = true;
  return *this;
}

bool Flag::DefaultIsZero() const {
  return IsBool() ? default_value == "false" : default_value.empty();
}

// Gives "-o, --out", or just "--out" for a flag without a letter.
std::string Flag::DisplayName() const {
  std::string text;
  if (shorthand != '\0') text = std::string("-") + shorthand + ", ";
  return text + "--" + name;
}

Flag& FlagSet::String(std::string* target, std::string name, char shorthand,
                      std::string default_value, std::string usage) {
  // The default is written through the value at once, so it is in place before the first Parse.
  auto value = std::make_unique<StringValue>(target);
  (void)value->Set(default_value);
  return Add(std::move(name), shorthand, std::move(usage), std::move(value));
}

Flag& FlagSet::Bool(bool* target, std::string name, char shorthand, bool default_value,
                    std::string usage) {
  // Bool defaults take the text route as well; both spellings are in the lists that Set accepts.
  auto value = std::make_unique<BoolValue>(target);
  (void)value->Set(default_value ? "true" : "false");
  return Add(std::move(name), shorthand, std::move(usage), std::move(value));
}

// All checks come before anything is stored, so a throw leaves the set unchanged. A name may not
// start with "-", which ParseLong rejects as bad syntax, nor hold "=", where it would split the
// word.
Flag& FlagSet::Add(std::string name, char shorthand, std::string usage,
                   std::unique_ptr<FlagValue> value) {
  // Declaring flags is the program's own doing, so a clash is a bug, not a user error.
  if (name.empty() || name.front() == '-' || name.find('=') != std::string::npos) {
    throw std::logic_error("bad flag name " + Quote(name));
  }
  if (Lookup(name) != nullptr) throw std::logic_error("flag redefined: " + name);
  // With "-" as a letter, "--" would be ambiguous, and "=" inside a group marks the start of a
  // value.
  if (shorthand == '-' || shorthand == '=') {
    throw std::logic_error("bad shorthand " + QuoteRune(shorthand) + " for flag " + name);
  }
  if (shorthand != '\0' && LookupShorthand(shorthand) != nullptr) {
    throw std::logic_error("shorthand " + QuoteRune(shorthand) + " of flag " + name +
                           " is already used");
  }
  auto flag = std::make_unique<Flag>();
  flag->name = std::move(name);
  flag->shorthand = shorthand;
  flag->usage = std::move(usage);
  // Read back from the value before it is moved away, so the default is in the form the value
  // itself writes and ResetToDefaults can feed it back.
  flag->default_value = value->String();
  flag->value = std::move(value);
  flags_.push_back(std::move(flag));
  // Each Flag is allocated on its own, so this reference stays valid when later flags make the
  // vector grow.
  return *flags_.back();
}

Flag* FlagSet::Lookup(std::string_view name) {
  // Casting const away is allowed because this overload is called on a non-const set.
  return const_cast<Flag*>(std::as_const(*this).Lookup(name));
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& flag : flags_) {
    if (flag->name == name) return flag.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(char shorthand) {
  return const_cast<Flag*>(std::as_const(*this).LookupShorthand(shorthand));
}

const Flag* FlagSet::LookupShorthand(char shorthand) const {
  // '\0' marks a flag without a letter; without this test the first such flag would match.
  if (shorthand == '\0') return nullptr;
  for (const auto& flag : flags_) {
    if (flag->shorthand == shorthand) return flag.get();
  }
  return nullptr;
}

Result<std::string> FlagSet::GetString(std::string_view name) const {
  const Flag* flag = Lookup(name);
  // The type is checked too, so asking for a bool flag here is an error and does not yield "true"
  // or "false" as text.
  if (flag == nullptr || flag->value->TypeName() != "string") {
    return std::unexpected(NewError("no string flag named " + Quote(name)));
  }
  return flag->value->String();
}

Result<bool> FlagSet::GetBool(std::string_view name) const {
  const Flag* flag = Lookup(name);
  if (flag == nullptr || !flag->IsBool()) {
    return std::unexpected(NewError("no bool flag named " + Quote(name)));
  }
  return flag->value->String() == "true";
}

std::vector<const Flag*> FlagSet::All() const {
  std::vector<const Flag*> out;
  for (const auto& flag : flags_) out.push_back(flag.get());
  return out;
}

std::vector<const Flag*> FlagSet::Visible() const {
  std::vector<const Flag*> out;
  for (const auto& flag : flags_) {
    if (!flag->hidden) out.push_back(flag.get());
  }
  // Sorted by name for display and completion, while All keeps the order of declaration.
  std::ranges::sort(out, {}, &Flag::name);
  return out;
}

void FlagSet::ResetToDefaults() {
  for (const auto& flag : flags_) {
    // The default came from this very value, so setting it back cannot fail.
    (void)flag->value->Set(flag->default_value);
    flag->changed = false;
  }
}

// `next` is the index of the first unread word, and the helpers advance it when they take a value
// from there. With a text flag "-o", the words "-o a b" set it to "a", move `next` from 1 to 2 and
// leave "b" as positional. After an error, the flags set so far keep their new values.
Result<std::vector<std::string>> FlagSet::Parse(std::span<const std::string> words) {
  ResetToDefaults();
  std::vector<std::string> positional;
  size_t next = 0;
  while (next < words.size()) {
    const std::string_view word = words[next++];
    if (word == "--") {
      // Everything after "--" is positional, even words with dashes; the "--" itself is dropped.
      positional.insert(positional.end(), words.begin() + static_cast<ptrdiff_t>(next),
                        words.end());
      break;
    }
    // "" and "-" are ordinary words; flags may stand between them in any order.
    if (word.size() < 2 || word[0] != '-') {
      positional.emplace_back(word);
      continue;
    }
    const Error err =
        word[1] == '-' ? ParseLong(word, words, next) : ParseShortGroup(word, words, next);
    if (err) return std::unexpected(err);
  }
  return positional;
}

// `changed` is set only after the value accepted the text, so a rejected word does not mark the
// flag as given.
Error FlagSet::SetFromWord(Flag& flag, std::string_view text) {
  if (Error err = flag.value->Set(text)) {
    return NewFlagError("invalid argument " + Quote(text) + " for " + Quote(flag.DisplayName()) +
                        " flag: " + err.message());
  }
  flag.changed = true;
  return {};
}

Error FlagSet::ParseLong(std::string_view word, std::span<const std::string> words, size_t& next) {
  // Parse has already handled a bare "--", so the body holds at least one character and front() is
  // valid.
  const std::string_view body = word.substr(2);
  if (body.front() == '-' || body.front() == '=') {
    return NewFlagError("bad flag syntax: " + std::string(word));
  }
  const size_t equals = body.find('=');
  const std::string_view name = body.substr(0, equals);
  Flag* flag = Lookup(name);
  if (flag == nullptr) return NewFlagError("unknown flag: --" + std::string(name));
  // Tested before the bool case, so that "--verbose=false" works; "--out=" sets an empty text.
  if (equals != std::string_view::npos) return SetFromWord(*flag, body.substr(equals + 1));
  // A bool flag does not take the next word: in "--verbose false" the "false" stays positional.
  if (flag->IsBool()) return SetFromWord(*flag, "true");
  // The next word is taken whatever it looks like, even "--" or another flag.
  if (next < words.size()) return SetFromWord(*flag, words[next++]);
  return NewFlagError("flag needs an argument: " + std::string(word));
}

// Reads letters until one takes a value. If v is a bool flag and o a text flag, "-vofile" sets v
// to true and o to "file", while "-vo file" takes the value from the next word.
Error FlagSet::ParseShortGroup(std::string_view word, std::span<const std::string> words,
                               size_t& next) {
  const std::string_view group = word.substr(1);
  for (size_t i = 0; i < group.size(); ++i) {
    const char letter = group[i];
    // The messages show the group from the failing letter on: the letters already read
    // were flags and took effect.
    const std::string unread(group.substr(i));
    Flag* flag = LookupShorthand(letter);
    if (flag == nullptr) {
      return NewFlagError("unknown shorthand flag: " + QuoteRune(letter) + " in -" + unread);
    }
    const std::string_view rest = group.substr(i + 1);
    // "-n=value" (also "-n=", an empty value, and "-b=false"): the rest is the value.
    if (!rest.empty() && rest.front() == '=') return SetFromWord(*flag, rest.substr(1));
    if (flag->IsBool()) {
      if (Error err = SetFromWord(*flag, "true")) return err;
      continue;
    }
    if (!rest.empty()) return SetFromWord(*flag, rest);  // "-nvalue"
    if (next < words.size()) return SetFromWord(*flag, words[next++]);
    return NewFlagError("flag needs an argument: " + QuoteRune(letter) + " in -" + unread);
  }
  return {};
}

// An unknown flag counts as kFlag, so the word after it is not swallowed as a value and may still
// be a command name.
WordKind ClassifyWord(const FlagSet& flags, std::string_view word) {
  if (word == "--") return WordKind::kEndOfFlags;
  if (word.size() < 2 || word[0] != '-') return WordKind::kPositional;
  if (word[1] == '-') {
    const std::string_view body = word.substr(2);
    // The value is inside the word, so nothing after it belongs to this flag, known or not.
    if (body.find('=') != std::string_view::npos) return WordKind::kFlag;
    const Flag* flag = flags.Lookup(body);
    return flag != nullptr && !flag->IsBool() ? WordKind::kFlagAndValue : WordKind::kFlag;
  }
  const std::string_view group = word.substr(1);
  for (size_t i = 0; i < group.size(); ++i) {
    const Flag* flag = flags.LookupShorthand(group[i]);
    if (flag == nullptr) return WordKind::kFlag;
    const std::string_view rest = group.substr(i + 1);
    if (!rest.empty() && rest.front() == '=') return WordKind::kFlag;
    if (flag->IsBool()) continue;
    // The first letter that takes a value decides: in "-vo" nothing follows the o, so the next
    // word is its value; in "-vofile" the value is already there.
    return rest.empty() ? WordKind::kFlagAndValue : WordKind::kFlag;
  }
  // Every letter was a bool flag, so the group needs no value.
  return WordKind::kFlag;
}

}  // namespace binkeeper::cli
