// A model version written out: an SVG diagram (for a paper or slides; the interface rasterises the same SVG
// for PNG), and the table of hypotheses as CSV or Markdown ("H1 | Trust → Adoption (+) | 4 papers, 1
// contradicting | papers"). Files replace the one at the chosen path as every export does
// (library::saveExportFile).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/intelligence/model.h"
#include "db/database.h"

namespace quorvel::intelligence {

enum class ModelFormat { Svg, Png, Csv, Markdown };

// "svg", "png", "csv" or "markdown"; AppError for anything else.
ModelFormat modelFormatNamed(const std::string& name);
const char* modelFileExtension(ModelFormat format);

// The texts an export shows, by key: "role.iv" ... "role.other", "column.hypothesis", "column.path",
// "column.type", "column.support", "column.papers", "support" and "support.one" (one paper; both with
// {papers} and {contradicting}),
// "support.researcher", "support.gap", "type.<relationship type>". Missing ones are English.
class ModelLabels {
 public:
  explicit ModelLabels(const nlohmann::json& labels = nlohmann::json::object());
  std::string operator()(std::string_view key) const;

 private:
  nlohmann::json labels_;
};

// Every node label is in the text, escaped; the font list falls back to Noto CJK for Chinese labels.
std::string modelSvg(const ModelVersion& version, const ModelLabels& labels);
std::string modelHypothesesCsv(const ModelVersion& version, const ModelLabels& labels);
std::string modelHypothesesMarkdown(const ModelVersion& version, const std::string& title,
                                    const ModelLabels& labels);

struct ModelExport {
  std::string modelId;
  std::optional<std::int64_t> version;  // the latest when not given
  ModelFormat format = ModelFormat::Svg;
  std::string path;
  std::string pngBase64;  // PNG only: the image the interface drew from modelSvg
  nlohmann::json labels = nlohmann::json::object();
};

struct ModelExportResult {
  std::string path;
  std::int64_t bytes = 0;
};
nlohmann::ordered_json toJson(const ModelExportResult& result);

// Checks the path (absolute, the format's extension) and, for PNG, that the bytes are a PNG image, before
// anything is written.
ModelExportResult exportModel(db::Database& db, const ModelExport& request);

}  // namespace quorvel::intelligence
