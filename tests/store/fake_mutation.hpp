// Change-set doubles for the chain tests: every by-name operation answers "nothing here", and
// `payload` stands for the change set's content.
#pragma once

#include <string>

#include "store/hook.hpp"

namespace binkeeper::store::testing {

// Answers the by-name operations without keeping anything: setters and clearers report success and
// drop their arguments, so Field() still says "not set" after SetField(). Type() is left to the
// derived classes, which gives two change sets that differ in type and in nothing else.
class StubMutation : public Mutation {
 public:
  // The return type needs its namespace, because inside the class the name Op means this method.
  store::Op Op() const override { return OpCreate; }
  std::vector<std::string> Fields() const override { return {}; }
  // The false in the pair is what says the field is not set; the Value beside it carries no
  // meaning.
  std::pair<Value, bool> Field(std::string_view) const override { return {Value(), false}; }
  // A successful result holding an empty Value, so a caller sees no old value and no error.
  Result<Value> OldField(const Context&, std::string_view) override { return Value(); }
  Error SetField(std::string_view, Value) override { return Error(); }
  std::vector<std::string> AddedFields() const override { return {}; }
  std::pair<Value, bool> AddedField(std::string_view) const override { return {Value(), false}; }
  Error AddField(std::string_view, Value) override { return Error(); }
  std::vector<std::string> ClearedFields() const override { return {}; }
  bool FieldCleared(std::string_view) const override { return false; }
  Error ClearField(std::string_view) override { return Error(); }
  Error ResetField(std::string_view) override { return Error(); }
  std::vector<std::string> AddedEdges() const override { return {}; }
  std::vector<std::string> RemovedEdges() const override { return {}; }
  std::vector<std::string> ClearedEdges() const override { return {}; }
  std::vector<Value> AddedIDs(std::string_view) const override { return {}; }
  std::vector<Value> RemovedIDs(std::string_view) const override { return {}; }
  bool EdgeCleared(std::string_view) const override { return false; }
  Error ClearEdge(std::string_view) override { return Error(); }
  Error ResetEdge(std::string_view) override { return Error(); }

  // Public and tied to none of the methods above: a test writes and reads it directly, and
  // Fields() stays empty whatever it holds.
  std::string payload;
};

// Shares the stub's answers with BetaMutation; the name from Type() and the C++ type are what tell
// the two apart.
class AlphaMutation : public StubMutation {
 public:
  std::string Type() const override { return "Alpha"; }
};

class BetaMutation : public StubMutation {
 public:
  std::string Type() const override { return "Beta"; }
};

}  // namespace binkeeper::store::testing
