/*
 * Builds SQL text together with its list of bound arguments, and represents conditions as
 * immutable trees rendered through the same builder. Arg adds a placeholder and its value in one
 * step, so arguments stay in the order of their placeholders. The condition functions make nodes,
 * And and Or merge and simplify them, and rendering walks the tree from left to right. An empty
 * Predicate stands for TRUE throughout.
 */
#include "lib/sql/builder.hpp"

#include <charconv>
#include <iterator>
#include <variant>

namespace binkeeper::sql {

namespace {

bool IsPlainName(std::string_view s) {
  if (s.empty()) return false;
  // Reading bytes as unsigned lets those from 0x80 up pass, so names with UTF-8 letters count as
  // plain.
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '$' || c >= 0x80;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Quotes unconditionally, so a dot becomes part of the name: a.b gives `a.b`, where AppendIdent
// would give `a`.`b`.
void AppendQuotedIdent(std::string& out, std::string_view name) {
  out += '`';
  if (name.find('`') == std::string_view::npos) {
    out += name;
  } else {
    for (char c : name) {
      if (c == '`') out += '`';
      out += c;
    }
  }
  out += '`';
}

// Quotes only what looks like a name and passes the rest through, so callers can also give
// expressions. Thus id becomes `id`, t.id becomes `t`.`id`, t.* becomes `t`.*, and COUNT(*) stays
// as it is.
void AppendIdent(std::string& out, std::string_view name) {
  if (IsPlainName(name)) {
    AppendQuotedIdent(out, name);
    return;
  }
  // Splits at the first dot. In a.b.c the second part still holds a dot, is not plain, and the
  // whole text is appended unquoted.
  if (auto dot = name.find('.'); dot != std::string_view::npos) {
    std::string_view table = name.substr(0, dot);
    std::string_view column = name.substr(dot + 1);
    if (IsPlainName(table) && (column == "*" || IsPlainName(column))) {
      AppendQuotedIdent(out, table);
      out += '.';
      if (column == "*") {
        out += '*';
      } else {
        AppendQuotedIdent(out, column);
      }
      return;
    }
  }
  out += name;
}

std::string QuoteIdent(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  AppendQuotedIdent(out, name);
  return out;
}

std::string Ident(std::string_view name) {
  std::string out;
  // Four extra bytes cover the two pairs of backticks of a dotted name.
  out.reserve(name.size() + 4);
  AppendIdent(out, name);
  return out;
}

// The text goes in verbatim; a placeholder written this way would have no argument, so values
// belong in Arg.
Builder& Builder::Write(std::string_view text) {
  statement_.text += text;
  return *this;
}

Builder& Builder::WriteIdent(std::string_view name) {
  AppendIdent(statement_.text, name);
  return *this;
}

Builder& Builder::WriteQuotedIdent(std::string_view name) {
  AppendQuotedIdent(statement_.text, name);
  return *this;
}

Builder& Builder::WriteInt(int64_t n) {
  char digits[24];
  const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), n);
  (void)ec;  // 24 characters hold every int64_t
  statement_.text.append(digits, end);
  return *this;
}

Builder& Builder::Reserve(size_t bytes) {
  statement_.text.reserve(bytes);
  return *this;
}

Builder& Builder::Arg(Value value) {
  statement_.text += '?';
  statement_.args.push_back(std::move(value));
  return *this;
}

// Three values give "?, ?, ?"; an empty span writes nothing, so a caller that needs a non-empty
// list must check first.
Builder& Builder::Args(std::span<const Value> values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) statement_.text += ", ";
    Arg(values[i]);
  }
  return *this;
}

// The embedded arguments are appended at the moment its text is, which keeps them in line with the
// placeholders before and after it.
Builder& Builder::Embed(const Statement& statement) {
  statement_.text += statement.text;
  statement_.args.insert(statement_.args.end(), statement.args.begin(), statement.args.end());
  return *this;
}

void BuildErrors::AddError(Error err) {
  // An Error that holds none is dropped, so results can be passed in without a check.
  if (err) errors_.push_back(std::move(err));
}

Error BuildErrors::Err() const {
  if (errors_.empty()) return Error();
  // A single error is returned unchanged. Several have their messages joined with "; " and are
  // wrapped around the first one.
  if (errors_.size() == 1) return errors_.front();
  std::string text;
  for (const Error& err : errors_) {
    if (!text.empty()) text += "; ";
    text += err.message();
  }
  return WrapWithText(errors_.front(), std::move(text));
}

// The expression tree behind Predicate. Nodes never change once made, so predicates and the
// selectors holding them share nodes freely.
struct Predicate::Node {
  struct Compare {
    std::string column;
    std::string op;
    Value value;
    // A view, not a copy, so it must refer to text that outlives the node; the suffixes used here
    // are string literals. The same holds for the suffix of Match.
    std::string_view suffix = {};  // written after the argument ("COLLATE NOCASE")
  };
  struct CompareColumns {
    std::string column1;
    std::string op;
    std::string column2;
  };
  struct InList {
    std::string column;
    std::vector<Value> values;
    bool negated = false;
  };
  struct NullTest {
    std::string column;
    bool negated = false;
  };
  struct InQuery {
    std::string column;
    Statement statement;
  };
  struct Match {
    std::string column;
    std::string op;  // LIKE or GLOB
    std::string pattern;
    std::string_view suffix = {};  // written after the pattern ("ESCAPE '\\'")
  };
  struct Junction {
    bool any = false;  // OR when true, AND otherwise
    // Junction() stores at least two children here, none of them empty and none a junction of the
    // same kind.
    std::vector<Predicate> children;
  };
  struct Negation {
    Predicate child;
  };
  struct Constant {
    bool value = false;
  };
  std::variant<Compare, CompareColumns, InList, NullTest, InQuery, Match, Junction, Negation,
               Constant>
      kind;
};

namespace {

using Node = Predicate::Node;

// Wraps one alternative in a shared constant node; copies of the predicate can then share it
// without copying the tree.
template <class K>
Predicate Make(K kind) {
  return Predicate(std::make_shared<const Node>(Node{.kind = std::move(kind)}));
}

Predicate Compare(std::string_view column, std::string op, Value value) {
  return Make(Node::Compare{std::string(column), std::move(op), std::move(value)});
}

Predicate Constant(bool value) {
  return Make(Node::Constant{value});
}

const Node::Junction* AsJunction(const Predicate& p) {
  // The emptiness test comes first because an empty predicate has no node to look into.
  return p.empty() ? nullptr : std::get_if<Node::Junction>(&p.node()->kind);
}

// A GLOB pattern that matches `text` literally: the wildcard characters `*`, `?` and `[`
// each become a one-character class.
std::string GlobLiteral(std::string_view text) {
  // The text a*b becomes a[*]b. A closing bracket needs no escape, as it is special only after an
  // opening one.
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// Combines conditions with OR when `any` is set and with AND otherwise, simplifying as it goes.
// And(And(a, b), c) becomes one junction of three children, while an OR inside an AND stays a
// child of its own.
Predicate Junction(bool any, std::vector<Predicate> predicates) {
  std::vector<Predicate> children;
  for (Predicate& p : predicates) {
    if (p.empty()) {
      // An absent condition is TRUE: it drops out of AND and decides OR.
      if (any) return Predicate();
      continue;
    }
    // Flatten nested junctions of the same kind so that chained Where calls stay flat.
    if (const auto* inner = AsJunction(p); inner != nullptr && inner->any == any) {
      children.insert(children.end(), inner->children.begin(), inner->children.end());
    } else {
      children.push_back(std::move(p));
    }
  }
  // With nothing to combine, OR is FALSE and AND is TRUE, the latter expressed as the empty
  // predicate.
  if (children.empty()) return any ? Constant(false) : Predicate();
  // A lone condition is returned without a junction around it, which also spares it parentheses
  // when nested.
  if (children.size() == 1) return children.front();
  return Make(Node::Junction{any, std::move(children)});
}

void RenderNode(const Node& node, Builder& b);

// A junction nested in another expression keeps its own grouping in parentheses.
void RenderOperand(const Predicate& p, Builder& b) {
  // AND binds tighter than OR, so without the parentheses (a OR b) AND c would read as a OR (b AND
  // c).
  if (AsJunction(p) != nullptr) {
    b.Write("(");
    p.Render(b);
    b.Write(")");
  } else {
    p.Render(b);
  }
}

void RenderNode(const Node& node, Builder& b) {
  // Each branch writes its parts in the order they appear in the SQL, because Arg and Embed append
  // arguments as they go. Nested conditions come back here through Predicate::Render.
  std::visit(
      [&b](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Node::Compare>) {
          b.WriteIdent(k.column).Write(" ").Write(k.op).Write(" ").Arg(k.value);
          if (!k.suffix.empty()) b.Write(" ").Write(k.suffix);
        } else if constexpr (std::is_same_v<K, Node::CompareColumns>) {
          b.WriteIdent(k.column1).Write(" ").Write(k.op).Write(" ").WriteIdent(k.column2);
        } else if constexpr (std::is_same_v<K, Node::InList>) {
          // "IN ()" would read as a syntax error in most dialects; the empty list has a
          // known truth value instead.
          if (k.values.empty()) {
            // No value is in an empty list, so IN is FALSE and NOT IN is TRUE; the column is not
            // written at all.
            b.Write(k.negated ? "TRUE" : "FALSE");
            return;
          }
          b.WriteIdent(k.column).Write(k.negated ? " NOT IN (" : " IN (").Args(k.values).Write(")");
        } else if constexpr (std::is_same_v<K, Node::InQuery>) {
          b.WriteIdent(k.column).Write(" IN (").Embed(k.statement).Write(")");
        } else if constexpr (std::is_same_v<K, Node::NullTest>) {
          b.WriteIdent(k.column).Write(k.negated ? " IS NOT NULL" : " IS NULL");
        } else if constexpr (std::is_same_v<K, Node::Match>) {
          b.WriteIdent(k.column).Write(" ").Write(k.op).Write(" ").Arg(k.pattern);
          if (!k.suffix.empty()) b.Write(" ").Write(k.suffix);
        } else if constexpr (std::is_same_v<K, Node::Junction>) {
          for (size_t i = 0; i < k.children.size(); ++i) {
            if (i > 0) b.Write(k.any ? " OR " : " AND ");
            RenderOperand(k.children[i], b);
          }
        } else if constexpr (std::is_same_v<K, Node::Negation>) {
          // The parentheses make NOT cover the whole child. The child is rendered directly, as
          // RenderOperand would add a second pair around a junction.
          b.Write("NOT (");
          k.child.Render(b);
          b.Write(")");
        } else {
          b.Write(k.value ? "TRUE" : "FALSE");
        }
      },
      node.kind);
}

}  // namespace

void Predicate::Render(Builder& builder) const {
  // Writing TRUE keeps the surrounding SQL valid, for instance after WHERE or within NOT.
  if (empty()) {
    builder.Write("TRUE");
    return;
  }
  RenderNode(*node_, builder);
}

// Renders into a builder of its own and takes the finished statement out of it. EQ("id", 5) gives
// `id` = ? with 5 as its argument.
Statement Predicate::Render() const {
  Builder b;
  Render(b);
  return std::move(b).Take();
}

// In SQL a comparison with NULL is never true, so this and the comparisons below do not find NULL
// columns; IsNull does.
Predicate EQ(std::string_view column, Value value) {
  return Compare(column, "=", std::move(value));
}
Predicate NEQ(std::string_view column, Value value) {
  return Compare(column, "<>", std::move(value));
}
Predicate GT(std::string_view column, Value value) {
  return Compare(column, ">", std::move(value));
}
Predicate GTE(std::string_view column, Value value) {
  return Compare(column, ">=", std::move(value));
}
Predicate LT(std::string_view column, Value value) {
  return Compare(column, "<", std::move(value));
}
Predicate LTE(std::string_view column, Value value) {
  return Compare(column, "<=", std::move(value));
}

// Both sides are written as identifiers and nothing is bound: t.a and u.b give `t`.`a` = `u`.`b`.
Predicate ColumnsEQ(std::string_view column1, std::string_view column2) {
  return Make(Node::CompareColumns{std::string(column1), "=", std::string(column2)});
}

Predicate In(std::string_view column, std::vector<Value> values) {
  return Make(Node::InList{std::string(column), std::move(values), false});
}

// By SQL's rules a NULL among the values keeps NOT IN from ever being true, so such a list matches
// no row.
Predicate NotIn(std::string_view column, std::vector<Value> values) {
  return Make(Node::InList{std::string(column), std::move(values), true});
}

Predicate InQuery(std::string_view column, Statement statement) {
  return Make(Node::InQuery{std::string(column), std::move(statement)});
}

Predicate IsNull(std::string_view column) {
  return Make(Node::NullTest{std::string(column), false});
}
Predicate NotNull(std::string_view column) {
  return Make(Node::NullTest{std::string(column), true});
}

// The pattern is used as given, so % and _ act as wildcards; ContainsFold escapes them.
Predicate Like(std::string_view column, std::string pattern) {
  return Make(Node::Match{std::string(column), "LIKE", std::move(pattern)});
}

// The literal matches use GLOB, not LIKE: GLOB compares case-sensitively, and its wildcards
// can be escaped without an ESCAPE clause.
Predicate HasPrefix(std::string_view column, std::string_view prefix) {
  // The star is added after escaping so that it remains a wildcard: the prefix 5* gives 5[*]*. An
  // empty prefix gives *, which matches any text.
  return Make(Node::Match{std::string(column), "GLOB", GlobLiteral(prefix) + "*"});
}

// The patterns are built by appending: g++ 12 at -O2 warns falsely (-Wrestrict) about
// `"*" + std::string`.
Predicate HasSuffix(std::string_view column, std::string_view suffix) {
  std::string pattern = "*";
  pattern += GlobLiteral(suffix);
  return Make(Node::Match{std::string(column), "GLOB", std::move(pattern)});
}

Predicate Contains(std::string_view column, std::string_view part) {
  std::string pattern = "*";
  pattern += GlobLiteral(part);
  pattern += '*';
  return Make(Node::Match{std::string(column), "GLOB", std::move(pattern)});
}

// NOCASE folds ASCII letters only, whatever the build's LIKE and lower() do.
Predicate EqualFold(std::string_view column, std::string value) {
  return Make(Node::Compare{std::string(column), "=", Value(std::move(value)), "COLLATE NOCASE"});
}

// LIKE folds ASCII letters; its wildcards and the escape character itself are escaped.
Predicate ContainsFold(std::string_view column, std::string_view part) {
  std::string pattern = "%";
  for (char c : part) {
    // The part 50%_a becomes %50\%\_a%, in which only the outer percent signs are wildcards.
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return Make(Node::Match{std::string(column), "LIKE", std::move(pattern), "ESCAPE '\\'"});
}

Predicate And(std::vector<Predicate> predicates) {
  return Junction(false, std::move(predicates));
}
Predicate Or(std::vector<Predicate> predicates) {
  return Junction(true, std::move(predicates));
}

Predicate Not(Predicate predicate) {
  // An empty predicate is TRUE, so its negation is the constant FALSE. This also keeps empty
  // children out of Negation nodes.
  if (predicate.empty()) return Constant(false);
  return Make(Node::Negation{std::move(predicate)});
}

}  // namespace binkeeper::sql
