// Command-line flags: typed values bound to variables, the set of flags one command declares,
// and the parser that fills them from words such as "--name=value", "-n value" or "-ab".
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace binkeeper::cli {

/// The typed storage behind one flag: turns text into a value and shows it back as text.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  /// Stores the value that `text` denotes; an error describing why `text` is no such value.
  virtual Error Set(std::string_view text) = 0;
  /// The current value in the text form that Set accepts.
  virtual std::string String() const = 0;
  /// The type's name as help shows it after the flag ("string"); empty for bool flags.
  virtual std::string_view TypeName() const = 0;
  /// True for flags that are switched on by their bare name ("--verbose").
  virtual bool IsBool() const { return false; }
};

/// A text flag's value, kept in a caller's variable or in its own storage.
class StringValue final : public FlagValue {
 public:
  /// Binds to `*target`; with a null target the value keeps its own storage.
  explicit StringValue(std::string* target) : target_(target ? target : &own_) {}
  Error Set(std::string_view text) override;
  std::string String() const override { return *target_; }
  std::string_view TypeName() const override { return "string"; }

 private:
  std::string own_;
  std::string* target_;
};

/// A bool flag's value; accepts 1, 0, t, f, true, false in the usual capitalisations.
class BoolValue final : public FlagValue {
 public:
  /// Binds to `*target`; with a null target the value keeps its own storage.
  explicit BoolValue(bool* target) : target_(target ? target : &own_) {}
  Error Set(std::string_view text) override;
  std::string String() const override { return *target_ ? "true" : "false"; }
  std::string_view TypeName() const override { return ""; }
  bool IsBool() const override { return true; }

 private:
  bool own_ = false;
  bool* target_;
};

/// How the shell completes a flag's value.
enum class ValueCompletion {
  kNone,         ///< nothing to offer
  kFilenames,    ///< file names, optionally only those with given extensions
  kDirectories,  ///< directory names
};

/// One declared flag. Its value is reset to `default_value` at the start of every parse.
struct Flag {
  std::string name;           ///< the long name, used as "--name"
  char shorthand = '\0';      ///< the one-letter name used as "-n", or '\0' for none
  std::string usage;          ///< the help text
  std::string default_value;  ///< the default in the value's text form
  std::unique_ptr<FlagValue> value;
  bool changed = false;  ///< set by the last parse when the flag was given
  bool hidden = false;   ///< left out of help and completion
  ValueCompletion completion = ValueCompletion::kNone;
  std::vector<std::string> extensions;  ///< for kFilenames: the accepted extensions, if any

  /// Makes the shell complete this flag's value with file names (of `extensions`, if given).
  Flag& CompleteFilenames(std::vector<std::string> file_extensions = {});
  /// Makes the shell complete this flag's value with directory names.
  Flag& CompleteDirectories();
  /// Leaves the flag out of help and completion; it still parses.
  Flag& Hide();

  /// True when the flag can be given without a value.
  bool IsBool() const { return value->IsBool(); }
  /// True when the default is the zero value of its type ("" or false), which help leaves out.
  bool DefaultIsZero() const;
  /// "-n, --name" or "--name", as error messages name the flag.
  std::string DisplayName() const;
};

/// The flags of one command, in definition order, with look-up by either name.
class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  /// Declares a text flag bound to `*target` (its own storage when null) and sets the default.
  /// Throws std::logic_error when the name or the shorthand is already taken.
  Flag& String(std::string* target, std::string name, char shorthand, std::string default_value,
               std::string usage);
  /// Declares a bool flag bound to `*target` (its own storage when null) and sets the default.
  /// Throws std::logic_error when the name or the shorthand is already taken.
  Flag& Bool(bool* target, std::string name, char shorthand, bool default_value, std::string usage);
  /// Declares a flag of any value kind; `value` must already hold the default.
  /// Throws std::logic_error when the name or the shorthand is already taken, or the name is
  /// empty or starts with '-'.
  Flag& Add(std::string name, char shorthand, std::string usage, std::unique_ptr<FlagValue> value);

  /// The flag with this long name, or null.
  Flag* Lookup(std::string_view name);
  const Flag* Lookup(std::string_view name) const;
  /// The flag with this one-letter name, or null.
  Flag* LookupShorthand(char shorthand);
  const Flag* LookupShorthand(char shorthand) const;

  /// The current text of a text flag; an error when there is no text flag of that name.
  Result<std::string> GetString(std::string_view name) const;
  /// The current value of a bool flag; an error when there is no bool flag of that name.
  Result<bool> GetBool(std::string_view name) const;

  /// Every flag in definition order.
  std::vector<const Flag*> All() const;
  /// The flags that help shows, sorted by long name.
  std::vector<const Flag*> Visible() const;
  /// True when no flag is declared.
  bool Empty() const { return flags_.empty(); }

  /// Gives every flag its default value again and clears the "changed" marks.
  void ResetToDefaults();

  /// Resets to the defaults, then parses `words`: flags fill their values, the other words
  /// are returned in order ("--" ends the flags; everything after it is returned as is).
  /// Errors: "unknown flag: --%s", "unknown shorthand flag: %q in -%s", "flag needs an
  /// argument: %s", "flag needs an argument: %q in -%s" (the -%s part shows a group of
  /// one-letter flags from the failing letter on), "bad flag syntax: %s" and
  /// "invalid argument %q for %q flag: %v", all of kind FlagError.
  Result<std::vector<std::string>> Parse(std::span<const std::string> words);

 private:
  Error SetFromWord(Flag& flag, std::string_view text);
  Error ParseLong(std::string_view word, std::span<const std::string> words, size_t& next);
  Error ParseShortGroup(std::string_view word, std::span<const std::string> words, size_t& next);

  std::vector<std::unique_ptr<Flag>> flags_;
};

/// What a scan of a command line finds at one word, judged by one flag set only.
enum class WordKind {
  kFlag,          ///< a flag word, complete in itself ("--a=b", "-x", "-nvalue", unknown flags)
  kFlagAndValue,  ///< a flag word whose value is the next word ("--name value", "-n value")
  kEndOfFlags,    ///< "--"
  kPositional,    ///< anything else
};

/// Classifies `word` against `flags` without changing them; unknown flags count as kFlag.
WordKind ClassifyWord(const FlagSet& flags, std::string_view word);

}  // namespace binkeeper::cli
