// compare --json: every document valid under schema/compare.schema.json (checked by
// a small validator of the schema keywords the file uses, itself shown to refuse
// broken documents), its figures those of the report, and its motions checked on
// the atoms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "compare_test_util.h"
#include "rmsdh/rmsdh_reference.h"

namespace hingefit_test {
namespace {

using Json = nlohmann::json;

// The schema is found relative to the examples directory, through its sibling "schema", so the two
// must keep their places next to each other in the source tree.
const std::string kSchemaPath = std::string(HINGEFIT_EXAMPLES_DIR) + "/../schema/compare.schema.json";

/// A validator for the keywords of JSON Schema (draft 2020-12) that the schema file
/// uses. A keyword it does not know is an error, so that the schema cannot lean on
/// a rule nobody checks.
class SchemaValidator {
 public:
  // The schema is kept as a member of its own because "$ref" is resolved from the root, however
  // deep the subschema that holds the reference.
  explicit SchemaValidator(Json schema) : root_(std::move(schema)) {}

  /// Every violation, as "path: what"; empty when the document is valid.
  std::vector<std::string> validate(const Json& doc) {
    // Clearing first lets one validator serve many documents, as the tests below do. Without it
    // the errors of one damaged document would show up in the result for the next.
    errors_.clear();
    check(root_, doc, "");
    return errors_;
  }

 private:
  // The root has an empty path, which is printed as "/", so a missing top-level member reads "/:
  // missing 'rmsd'" and a nested one "/regions/0/p_residues/first: missing 'label'".
  void fail(const std::string& path, const std::string& what) {
    errors_.push_back((path.empty() ? "/" : path) + ": " + what);
  }

  // JSON Schema measures string length in characters, while std::string counts bytes. UTF-8
  // continuation bytes have the form 10xxxxxx and are skipped: "é" is the two bytes C3 A9, of
  // which only C3 counts, giving 1. The loop variable is unsigned so that bytes above 0x7f mask as
  // expected.
  static size_t code_points(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xc0) != 0x80;
    return n;
  }

  bool has_type(const Json& doc, const std::string& type) {
    if (type == "object") return doc.is_object();
    if (type == "array") return doc.is_array();
    if (type == "string") return doc.is_string();
    if (type == "boolean") return doc.is_boolean();
    if (type == "null") return doc.is_null();
    if (type == "number") return doc.is_number();
    if (type == "integer") {
      // A float without a fractional part counts as an integer, as the standard has it: 2.0 passes
      // because floor(2.0) is 2.0, and 2.5 fails because floor(2.5) is 2.0.
      return doc.is_number_integer() || (doc.is_number_float() && std::floor(doc.get<double>()) == doc.get<double>());
    }
    // A misspelt type name in the schema is reported in its own right. It carries no document
    // path, so it appears under "/", and the caller then adds its "not of type" error.
    fail("", "unknown type '" + type + "'");
    return false;
  }

  // Walks the keywords of one schema object against one document value, and calls itself with a
  // longer path for members and array items. It collects errors instead of stopping at the first.
  // The json library keeps object members sorted by key, so the order of the errors is fixed,
  // which the test on the first error relies on.
  void check(const Json& schema, const Json& doc, const std::string& path) {
    // A schema may be a plain boolean: true accepts any value and false accepts none. This is how
    // "additionalProperties": false turns into an error at the path of the extra member.
    if (schema.is_boolean()) {
      if (!schema.get<bool>()) fail(path, "no value allowed");
      return;
    }
    static const std::set<std::string> kAnnotations = {"$schema", "$id", "title", "description", "$defs"};
    for (auto it = schema.begin(); it != schema.end(); ++it) {
      const std::string& key = it.key();
      const Json& value = it.value();
      // Annotations carry no rule of their own. "$defs" is in the set because its entries apply
      // only where a "$ref" points at them.
      if (kAnnotations.count(key) > 0) continue;
      if (key == "$ref") {
        const std::string ref = value.get<std::string>();
        const std::string prefix = "#/$defs/";
        // Only references of the form "#/$defs/name" are resolved. Any other form, or a name that
        // is not defined, is an error and not a silent pass.
        if (ref.rfind(prefix, 0) != 0 || !root_["$defs"].contains(ref.substr(prefix.size()))) {
          fail(path, "unresolved $ref " + ref);
          continue;
        }
        // The path stays the same, since a reference describes the same document value. The loop
        // then goes on, so keywords that stand beside "$ref" are checked as well.
        check(root_["$defs"][ref.substr(prefix.size())], doc, path);
      } else if (key == "type") {
        // "type" is either one name or a list of names, and with a list one match is enough, as
        // for a member that may be a number or null.
        bool any = false;
        if (value.is_string()) {
          any = has_type(doc, value.get<std::string>());
        } else {
          for (const Json& t : value) any = any || has_type(doc, t.get<std::string>());
        }
        if (!any) fail(path, "not of type " + value.dump());
      } else if (key == "const") {
        // The json library compares numbers by value across integer and float, so a constant 1
        // also accepts 1.0.
        if (doc != value) fail(path, "not " + value.dump());
      } else if (key == "enum") {
        bool found = false;
        for (const Json& option : value) found = found || doc == option;
        if (!found) fail(path, "not one of " + value.dump());
      } else if (key == "required") {
        // A keyword about objects says nothing about other values, so they are passed over here
        // and it is left to "type" to refuse them. The array, string and number keywords below
        // follow the same rule.
        if (!doc.is_object()) continue;
        for (const Json& name : value) {
          if (!doc.contains(name.get<std::string>())) fail(path, "missing '" + name.get<std::string>() + "'");
        }
      } else if (key == "properties") {
        if (!doc.is_object()) continue;
        for (auto p = value.begin(); p != value.end(); ++p) {
          // An absent member is no error here, because only "required" demands presence. The test
          // also guards the lookup: operator[] on a const json object must not be given a missing
          // key.
          if (doc.contains(p.key())) check(p.value(), doc[p.key()], path + "/" + p.key());
        }
      } else if (key == "additionalProperties") {
        if (!doc.is_object()) continue;
        // Stands in when the schema has no "properties", so that every member then counts as
        // additional. It is a named object so that the reference below has something that outlives
        // the expression.
        const Json none = Json::object();
        const Json& known = schema.contains("properties") ? schema["properties"] : none;
        for (auto p = doc.begin(); p != doc.end(); ++p) {
          // The value of the keyword is itself a schema, applied to each member that "properties"
          // does not name. With false, a document with an added "extra" gives "/extra: no value
          // allowed".
          if (!known.contains(p.key())) check(value, p.value(), path + "/" + p.key());
        }
      } else if (key == "items") {
        if (!doc.is_array()) continue;
        for (size_t i = 0; i < doc.size(); i++) check(value, doc[i], path + "/" + std::to_string(i));
      } else if (key == "minItems" || key == "maxItems") {
        if (!doc.is_array()) continue;
        const size_t bound = value.get<size_t>();
        // Both bounds are inclusive. With a minItems of 3, an array of 2 fails because 2 < 3, and
        // one of exactly 3 passes.
        if (key == "minItems" ? doc.size() < bound : doc.size() > bound) fail(path, key + " " + value.dump());
      } else if (key == "minLength" || key == "maxLength") {
        if (!doc.is_string()) continue;
        const size_t n = code_points(doc.get<std::string>());
        const size_t bound = value.get<size_t>();
        if (key == "minLength" ? n < bound : n > bound) fail(path, key + " " + value.dump());
      } else if (key == "minimum" || key == "maximum") {
        if (!doc.is_number()) continue;
        const double x = doc.get<double>();
        const double bound = value.get<double>();
        if (key == "minimum" ? x < bound : x > bound) fail(path, key + " " + value.dump());
      } else {
        fail(path, "unsupported schema keyword '" + key + "'");
      }
    }
  }

  Json root_;
  std::vector<std::string> errors_;
};

Json read_json(const std::string& path) {
  const std::string text = read_file(path);
  // With exceptions turned off, text that does not parse gives a discarded value, for which
  // is_object() is false. The tests therefore assert is_object() before they use a document.
  return Json::parse(text, nullptr, false);
}

/// Runs compare with --json and returns the report and the document.
struct JsonRun {
  CommandResult result;
  CompareReport report;
  Json doc;
};

// Report and document come from the same run: the report is parsed from standard output, the
// document read from the file named after --json. The exit status is not checked here, so each
// caller has to look at result.status before it trusts the other two.
JsonRun run_with_json(const std::vector<std::string>& args) {
  const std::string out = make_temp_dir() + "/result.json";
  std::vector<std::string> all = {"compare", "--json", out};
  all.insert(all.end(), args.begin(), args.end());
  JsonRun run;
  run.result = run_tools(all);
  run.report = parse_compare_report(run.result.out);
  run.doc = read_json(out);
  return run;
}

// The report's figures are held as text, so a number of the document is printed with six decimals
// and compared as a string: 7.13 becomes "7.130000". This asks for agreement in every printed
// digit, with no tolerance.
std::string printed(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", x);
  return text;
}

TEST(CompareJsonSchema, TheValidatorRefusesBrokenDocuments) {
  const Json schema = read_json(kSchemaPath);
  ASSERT_TRUE(schema.is_object()) << kSchemaPath;
  SchemaValidator validator(schema);
  JsonRun run = run_with_json({example_path("4ake_A_ca.pdb"), example_path("1ake_A_ca.pdb")});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  ASSERT_TRUE(run.doc.is_object());
  // The undamaged document must be valid first. Only then can an error found below be put down to
  // the damage done to it.
  EXPECT_EQ(validator.validate(run.doc), std::vector<std::string>{});

  struct Case {
    const char* name;
    // The lambdas capture nothing, which is what lets them convert to a plain function pointer.
    void (*damage)(Json& doc);
    const char* error;  // the start of the first error expected
  };
  const Case kCases[] = {
      {"missing member", [](Json& d) { d.erase("rmsd"); }, "/: missing 'rmsd'"},
      {"wrong type", [](Json& d) { d["rmsd"] = "7.13"; }, "/rmsd: not of type"},
      {"unknown member", [](Json& d) { d["extra"] = 1; }, "/extra: no value allowed"},
      {"not in the enum", [](Json& d) { d["choice"]["rule"] = "magic"; }, "/choice/rule: not one of"},
      {"below the minimum", [](Json& d) { d["rmsdh"][3] = -0.5; }, "/rmsdh/3: minimum"},
      {"short rotation row",
       [](Json& d) {
         d["regions"][0]["rotation"][1] = Json::array({1.0, 0.0});
       },
       "/regions/0/rotation/1: minItems"},
      {"through a reference", [](Json& d) { d["regions"][0]["p_residues"]["first"].erase("label"); },
       "/regions/0/p_residues/first: missing 'label'"},
      {"chain as a number", [](Json& d) { d["inputs"]["P"]["chain_id"] = 1; }, "/inputs/P/chain_id: not of type"},
      {"another pairing", [](Json& d) { d["pairing"]["method"] = "helix"; }, "/pairing/method: not one of"},
      {"fractional k", [](Json& d) { d["options"]["k"] = 2.5; }, "/options/k: not of type"},
      {"another version", [](Json& d) { d["version"] = 2; }, "/version: not 1"},
      {"no regions", [](Json& d) { d["regions"] = Json::array(); }, "/regions: minItems"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own copy, so the faults do not add up from one case to the next.
    Json broken = run.doc;
    c.damage(broken);
    const std::vector<std::string> errors = validator.validate(broken);
    // Must be an ASSERT, because errors[0] on the next line needs at least one element.
    ASSERT_FALSE(errors.empty());
    // rfind with position 0 can match only at the start, so this tests for a prefix. The expected
    // text can then leave out the tail, such as the list of allowed values after "not one of".
    EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
  }

  // A keyword the validator does not check is refused rather than skipped.
  SchemaValidator strict(Json::parse(R"({"type": "string", "pattern": "^A"})"));
  // "B" satisfies the type but not the pattern, yet the single error is about the keyword, which
  // shows that the pattern was refused and not evaluated.
  EXPECT_EQ(strict.validate(Json("B")), std::vector<std::string>{"/: unsupported schema keyword 'pattern'"});
}

TEST(CompareJsonSchema, EveryKindOfResultIsValid) {
  SchemaValidator validator(read_json(kSchemaPath));
  const std::string fab = example_path("1a0q_icode.pdb");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // The cases vary the options and inputs that change the shape of the document: chains chosen by
  // a suffix such as ":A", several chains a side, pairing by number, by sequence or by structure,
  // residues left out, and a structure compared with itself. Only validity is tested here; the
  // figures are left to the tests that follow.
  const Case kCases[] = {
      {"adenylate kinase", {example_path("4ake_A_open.pdb"), example_path("1ake_A_closed.pdb")}},
      {"residues left out",
       {example_path("1ewt_apo_open.pdb") + ":A", example_path("1ewk_glu_closed-open.pdb") + ":A", "-k", "5"}},
      {"insertion codes, one hinge", {"-k", "1", "--pair", "number", "--allow-unrelated", fab + ":H", fab + ":L"}},
      {"by structure, two domains", {fab + ":H", fab + ":L"}},
      {"several chains a side", {example_path("1a0q_icode.pdb") + ":L,H", example_path("1a0q_icode.cif") + ":L,H"}},
      {"by sequence, some residues",
       {"--residues", "A:20-180", example_path("4ake_A_ca.pdb"),
        std::string(HINGEFIT_TEST_DATA_DIR) + "/1ake_A_ca_del6.pdb"}},
      {"least length, -k lowered",
       {"--min-region", "110", "-k", "4", example_path("4ake_A_ca.pdb"), example_path("1ake_A_ca.pdb")}},
      {"identical, no hinge", {example_path("1ejg_altloc.pdb"), example_path("1ejg_altloc.pdb")}},
      {"the old rule", {"--max-rmsd", "1", example_path("4ake_A_open.pdb"), example_path("1ake_A_closed.pdb")}},
      {"domains of several segments",
       {example_path("1ewt_apo_open.pdb") + ":B", example_path("1ewk_glu_closed-open.pdb") + ":A"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    JsonRun run = run_with_json(c.args);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_TRUE(run.doc.is_object());
    EXPECT_EQ(validator.validate(run.doc), std::vector<std::string>{});
  }
}

TEST(CompareJsonValues, TheDocumentSaysWhatTheReportSays) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The rule expected in choice.rule. It follows from the options: "k" where -k is given,
    // "max_rmsd" where --max-rmsd is, with or without --min-region.
    const char* rule;
  };
  const Case kCases[] = {
      {"adenylate kinase",
       {"--max-rmsd", "1", example_path("4ake_A_open.pdb"), example_path("1ake_A_closed.pdb")},
       "max_rmsd"},
      {"mGluR1, -k 7",
       {"-k", "7", example_path("1ewt_apo_open.pdb") + ":A", example_path("1ewk_glu_closed-open.pdb") + ":A"},
       "k"},
      {"mGluR1 the other way, --min-region 30",
       {"--min-region", "30", "--max-rmsd", "1", example_path("1ewk_glu_closed-open.pdb") + ":A",
        example_path("1ewt_apo_open.pdb") + ":A"},
       "max_rmsd"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    JsonRun run = run_with_json(c.args);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_TRUE(run.report.ok) << run.result.out;
    const Json& d = run.doc;
    EXPECT_EQ(printed(d["rmsd"].get<double>()), run.report.rmsd);
    ASSERT_EQ(d["rmsdh"].size(), run.report.rmsdh.size());
    // The list holds one figure for each k from 0 to max_k, hence one more than max_k: a max_k of
    // 7 means 8 figures.
    EXPECT_EQ(d["max_k"].get<size_t>() + 1, run.report.rmsdh.size());
    for (size_t k = 0; k < d["rmsdh"].size(); k++) EXPECT_EQ(printed(d["rmsdh"][k].get<double>()), run.report.rmsdh[k]);
    EXPECT_EQ(d["choice"]["k"].get<int>(), run.report.chosen_k);
    EXPECT_EQ(d["choice"]["rule"], c.rule);
    // The document stores the reason alone, so the lead "Chosen k = N: " is put back before the
    // whole line is compared.
    EXPECT_EQ("Chosen k = " + std::to_string(run.report.chosen_k) + ": " + d["choice"]["reason"].get<std::string>(),
              run.report.chosen_line);
    EXPECT_EQ(std::to_string(d["pairing"]["n_paired"].get<int>()) + " residues by residue number and insertion code",
              run.report.lines.at("Paired"));
    for (const char* side : {"p_only", "q_only"}) {
      const std::string ranges = d["pairing"][side]["ranges"].get<std::string>();
      // The document leaves the ranges empty when no residue was left out, where the report prints
      // "none".
      EXPECT_EQ(ranges.empty() ? "none" : ranges, run.report.lines.at(side[0] == 'p' ? "P only" : "Q only"));
      EXPECT_EQ(d["pairing"][side]["count"], d["pairing"][side]["residues"].size());
    }
    ASSERT_EQ(d["regions"].size(), run.report.regions.size());
    for (size_t r = 0; r < run.report.regions.size(); r++) {
      const Json& region = d["regions"][r];
      // Regions are numbered from 1 in the document, while the index here starts at 0.
      EXPECT_EQ(region["region"], r + 1);
      EXPECT_EQ(region["p_residues"]["label"], run.report.regions[r].p_residues);
      EXPECT_EQ(region["n_pairs"].get<int>(), run.report.regions[r].pairs);
      EXPECT_EQ(std::to_string(region["positions"]["first"].get<int>()) + "-" +
                    std::to_string(region["positions"]["last"].get<int>()),
                run.report.regions[r].positions);
      EXPECT_EQ(printed(region["rmsd"].get<double>()), run.report.regions[r].rmsd);
    }
  }
  // The left-out residues one by one.
  JsonRun run =
      run_with_json({example_path("1ewt_apo_open.pdb") + ":A", example_path("1ewk_glu_closed-open.pdb") + ":A"});
  std::vector<std::string> labels;
  for (const Json& r : run.doc["pairing"]["p_only"]["residues"]) labels.push_back(r["label"].get<std::string>());
  // Eight residues of P have no partner in Q. The comparison covers their order too, and "A35"
  // stands apart from the run A125 to A131.
  EXPECT_EQ(labels, (std::vector<std::string>{"A35", "A125", "A126", "A127", "A128", "A129", "A130", "A131"}));
  EXPECT_EQ(run.doc["pairing"]["p_only"]["residues"][0]["residue_name"], "GLN");
  EXPECT_EQ(run.doc["inputs"]["Q"]["n_with_alternates"], 1);
}

TEST(CompareJsonValues, EachMotionCarriesQsRegionOntoP) {
  // The atoms read here without the library, the motion applied in double
  // precision: the RMSD of each moved region is the one the document gives.
  const std::string apo = example_path("1ewt_apo_open.pdb");
  const std::string glu = example_path("1ewk_glu_closed-open.pdb");
  JsonRun run = run_with_json({"-k", "6", apo + ":A", glu + ":A"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto p_all = ca_residues_in_order(apo, 'A');
  const auto q_all = ca_residues_in_order(glu, 'A');
  const std::map<ResidueKey, Point> q_by_key(q_all.begin(), q_all.end());
  std::vector<Point> p, q;
  // Pairs are collected in the order of P, and a residue without a partner in Q is dropped from
  // both lists. Index t in p and q is thus position t + 1 of the document, which the loops below
  // depend on.
  for (const auto& [key, point] : p_all) {
    auto found = q_by_key.find(key);
    if (found == q_by_key.end()) continue;
    p.push_back(point);
    q.push_back(found->second);
  }
  // If this pairing differed from the program's, the positions would point at other atoms, so the
  // count is settled before any region is looked at.
  ASSERT_EQ(p.size(), 448u);
  const Json& regions = run.doc["regions"];
  // Six hinges cut the chain into seven regions.
  ASSERT_EQ(regions.size(), 7u);
  for (const Json& region : regions) {
    SCOPED_TRACE(region["p_residues"]["label"].get<std::string>());
    double R[3][3], v[3];
    for (int i = 0; i < 3; i++) {
      v[i] = region["shift"][i].get<double>();
      for (int j = 0; j < 3; j++) R[i][j] = region["rotation"][i][j].get<double>();
    }
    // A proper rotation: orthonormal rows, determinant 1.
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) {
        double dot = 0.0;
        for (int m = 0; m < 3; m++) dot += R[i][m] * R[j][m];
        EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-5);
      }
    }
    // Orthonormal rows alone would also admit a mirror image, whose determinant is -1, so the sign
    // has to be tested separately.
    const double det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
                       R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
                       R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
    EXPECT_NEAR(det, 1.0, 1e-5);
    // Positions are 1-based with both ends included. A region from 1 to 64 becomes the indexes 0
    // to 63, and the loops run up to and including last.
    const size_t first = region["positions"]["first"].get<size_t>() - 1;
    const size_t last = region["positions"]["last"].get<size_t>() - 1;
    // Sized like q, so that one index serves p and moved alike. Entries outside the region are
    // left unset and play no part.
    std::vector<Point> moved(q.size());
    for (size_t t = first; t <= last; t++) {
      // The shift is added before the rotation: the motion is R(q + v), not Rq + v. Swapping the
      // two steps would put the region somewhere else.
      const double shifted[3] = {q[t].x + v[0], q[t].y + v[1], q[t].z + v[2]};
      double out[3];
      for (int i = 0; i < 3; i++) out[i] = R[i][0] * shifted[0] + R[i][1] * shifted[1] + R[i][2] * shifted[2];
      moved[t] = {out[0], out[1], out[2]};
    }
    // The best superposition of the region in double precision: the motion must be
    // as good, and the document's RMSD near it. That RMSD comes from differences of
    // single-precision prefix sums over coordinates near 50 A, which costs it a few
    // hundredths of an angstrom towards the end of the chain.
    std::vector<Coordinates> pf, qf;
    for (size_t t = first; t <= last; t++) {
      pf.push_back({{static_cast<float>(p[t].x), static_cast<float>(p[t].y), static_cast<float>(p[t].z)}});
      qf.push_back({{static_cast<float>(q[t].x), static_cast<float>(q[t].y), static_cast<float>(q[t].z)}});
    }
    // The reference value is divided by the number of pairs before the root is taken, so it is
    // used as a sum of squared deviations, not as a mean.
    const double best =
        std::sqrt(rmsdh_test::reference_mssd(pf.data(), qf.data(), static_cast<int>(pf.size())) / pf.size());
    // The motion is held to 1e-4 of the best fit, while the printed RMSD below is allowed 0.05, so
    // a poor motion cannot hide behind the looser bound.
    EXPECT_NEAR(direct_rmsd(p, moved, first, last), best, 1e-4);
    EXPECT_NEAR(region["rmsd"].get<double>(), best, 0.05);
  }
}

// The domains and hinges of the document are those of the report, line for line,
// whichever rule chose the cut.
TEST(CompareJsonValues, DomainsAndHingesAreThoseOfTheReport) {
  const std::vector<std::vector<std::string>> kArgs = {
      {example_path("4ake_A_open.pdb"), example_path("1ake_A_closed.pdb")},
      {"-k", "6", example_path("4ake_A_open.pdb"), example_path("1ake_A_closed.pdb")},
      {example_path("1ewt_apo_open.pdb") + ":B", example_path("1ewk_glu_closed-open.pdb") + ":A"},
  };
  for (const std::vector<std::string>& args : kArgs) {
    SCOPED_TRACE(args[0]);
    JsonRun run = run_with_json(args);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const Json& d = run.doc;
    int residues = 0;
    int references = 0;
    for (const Json& domain : d["domains"]) {
      std::string ranges;
      // Joins the segments of a domain with ", " and puts nothing before the first, as the report
      // does for a domain made of several stretches.
      for (const Json& label : domain["residues"]) ranges += (ranges.empty() ? "" : ", ") + label.get<std::string>();
      char line[512];
      if (domain["reference"].get<bool>()) {
        // The word "reference" fills the place of the two motion columns: 8 characters, 2 blanks
        // and 11 characters make the 21 of %-21s. A change to the report's column widths has to be
        // made here as well.
        std::snprintf(line, sizeof line, "  %6d  %5d  %-21s %9.3f  %s", domain["domain"].get<int>(),
                      domain["n_residues"].get<int>(), "reference", domain["rmsd"].get<double>(), ranges.c_str());
        references++;
        EXPECT_TRUE(domain["screw_axis"].is_null());
      } else {
        const Json& axis = domain["screw_axis"];
        std::snprintf(line, sizeof line, "  %6d  %5d  %8.2f  %11.2f %9.3f  %s", domain["domain"].get<int>(),
                      domain["n_residues"].get<int>(), domain["rotation_deg"].get<double>(),
                      axis["translation"].get<double>(), domain["rmsd"].get<double>(), ranges.c_str());
        double norm = 0.0;
        for (const Json& x : axis["direction"]) norm += x.get<double>() * x.get<double>();
        EXPECT_NEAR(norm, 1.0, 1e-5);
      }
      // The newlines on both sides make this a match of a whole line, not of a part of one. A line
      // cut short by the buffer would fail here and not pass unnoticed.
      EXPECT_NE(run.result.out.find(std::string("\n") + line + "\n"), std::string::npos) << line;
      residues += domain["n_residues"].get<int>();
    }
    EXPECT_EQ(references, 1);
    // The sizes of the domains add up to the number of paired residues, which would fail if a
    // residue were counted twice or dropped.
    EXPECT_EQ(residues, d["pairing"]["n_paired"].get<int>());
    for (const Json& hinge : d["hinges"]) {
      char line[256];
      const std::string between =
          std::to_string(hinge["domains"][0].get<int>()) + "-" + std::to_string(hinge["domains"][1].get<int>());
      std::snprintf(line, sizeof line, "  %5d  %-7s  %s | %s", hinge["hinge"].get<int>(), between.c_str(),
                    hinge["residues"][0].get<std::string>().c_str(), hinge["residues"][1].get<std::string>().c_str());
      EXPECT_NE(run.result.out.find(std::string("\n") + line + "\n"), std::string::npos) << line;
      // A hinge lies between two neighbouring positions, such as 117 and 118, so the second is one
      // more than the first.
      EXPECT_EQ(hinge["positions"][1].get<int>(), hinge["positions"][0].get<int>() + 1);
    }
  }
}

TEST(CompareJsonValues, FiguresDoNotDependOnTheDistanceFromTheOrigin) {
  // The adenylate kinase files with every atom moved by the same offset on every axis
  // (the three decimals of the file kept): the double-precision default gives the cut
  // and, to the rounding of the moved coordinates, the figures of the files as read;
  // the single-precision figures at 1,000 A are plainly wrong (RMSD 7.35 for 7.13).
  const std::string dir = make_temp_dir();
  auto moved_copy = [&](const std::string& from, const std::string& name, double offset) {
    return edited_copy(from, dir + "/" + name, [offset](std::string& line) {
      if (!is_atom_line(line)) return true;
      char field[32];
      for (int c = 0; c < 3; c++) {
        // In a PDB atom line x, y and z are 8 characters wide each, starting at offsets 30, 38 and
        // 46. The new number must fit the same width or the later columns would shift: 12.345
        // moved by 3000 gives "3012.345", exactly 8 characters.
        std::snprintf(field, sizeof field, "%8.3f", std::stod(line.substr(30 + 8 * c, 8)) + offset);
        line.replace(30 + 8 * c, 8, field);
      }
      return true;
    });
  };
  const JsonRun as_read = run_with_json({example_path("4ake_A_open.pdb"), example_path("1ake_A_closed.pdb")});
  ASSERT_EQ(as_read.result.status, 0) << as_read.result.err;
  // No precision option was given, so this pins the default that the comparisons below rest on.
  EXPECT_EQ(as_read.doc["options"]["precision"], "double");
  for (double offset : {300.0, 1000.0, 3000.0}) {
    SCOPED_TRACE(offset);
    const std::string tag = std::to_string(static_cast<int>(offset));
    const std::string p = moved_copy(example_path("4ake_A_open.pdb"), "open" + tag + ".pdb", offset);
    const std::string q = moved_copy(example_path("1ake_A_closed.pdb"), "closed" + tag + ".pdb", offset);
    const JsonRun run = run_with_json({p, q});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    // At 3,000 A a single-precision coordinate keeps 2.4e-4 A, which moves the RMSD of
    // a short region by up to a fifth of that; the double path adds nothing to it.
    EXPECT_NEAR(run.doc["rmsd"].get<double>(), as_read.doc["rmsd"].get<double>(), 1e-4);
    // The sizes must agree before the loop indexes both lists with the same k.
    ASSERT_EQ(run.doc["rmsdh"].size(), as_read.doc["rmsdh"].size());
    for (size_t k = 0; k < run.doc["rmsdh"].size(); k++) {
      EXPECT_NEAR(run.doc["rmsdh"][k].get<double>(), as_read.doc["rmsdh"][k].get<double>(), 1e-4) << "k = " << k;
    }
    EXPECT_EQ(run.doc["choice"]["k"], as_read.doc["choice"]["k"]);
    ASSERT_EQ(run.doc["regions"].size(), as_read.doc["regions"].size());
    for (size_t r = 0; r < run.doc["regions"].size(); r++) {
      // Positions are whole numbers and must be identical, so the cuts fall at the same residues;
      // only the figures get a tolerance.
      EXPECT_EQ(run.doc["regions"][r]["positions"], as_read.doc["regions"][r]["positions"]);
      EXPECT_NEAR(run.doc["regions"][r]["rmsd"].get<double>(), as_read.doc["regions"][r]["rmsd"].get<double>(), 1e-4);
    }
    if (offset == 1000.0) {
      const JsonRun single = run_with_json({"--precision", "single", p, q});
      ASSERT_EQ(single.result.status, 0) << single.result.err;
      EXPECT_EQ(single.doc["options"]["precision"], "single");
      // This asks for a difference, not agreement: with the figures above, 7.35 against 7.13 is
      // 0.22, well over 0.1. It shows that the offset is large enough to matter and that the
      // precision option takes effect.
      EXPECT_GT(std::fabs(single.doc["rmsd"].get<double>() - as_read.doc["rmsd"].get<double>()), 0.1);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace hingefit_test
