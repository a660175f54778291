// Registry files to and from the hive in use, with the reason of each
// failure in plain words.
#include "admin/hive_admin.h"
#include "tolvane/tolvane.h"

namespace tolvane::admin {

namespace {

// Runs the registry file export and import and turns their numeric results into a Status a person
// can read. The codes with a meaning of their own are handled first and become failures with a
// full sentence; what is left over and not zero is passed on as a refusal that keeps its number.
Status unknownCodePage(unsigned codePage) {
  return Status::failed("code page " + std::to_string(codePage) + " is not known to this system");
}

}  // namespace

Status exportKey(const std::string& keyPath, regfile::Format format,
                 const regfile::Options& options, std::string* text) {
  regfile::Problem problem;
  const int32_t rc = regfile::exportTree(keyPath, format, options, text, &problem);
  // An empty path stands for the root and adds no backslash; "Software\X" becomes
  // "HKEY_CURRENT_USER\Software\X".
  const std::string subject = "HKEY_CURRENT_USER" + (keyPath.empty() ? "" : "\\" + keyPath);
  if (rc == regfile::kUnrepresentableKey) {
    return Status::failed(subject +
                          ": a key name below it holds a line break, which a registry file "
                          "cannot carry");
  }
  if (rc == regfile::kUnknownCodePage) return unknownCodePage(options.codePage);
  if (rc == regfile::kUnrepresentableText)
    return Status::failed(subject + ": " + problem.message + "; nothing was exported");
  if (rc != 0) {
    // Only a key that failed to open gets an explanation; for other codes the text is empty and
    // the number has to speak.
    return Status::refused(
        rc, subject, rc == TVERR_KEY_OPEN_FAILED ? "key does not exist or cannot be read" : "");
  }
  return {};
}

Status importFile(const std::string& bytes, const std::string& name,
                  const regfile::Options& options, std::vector<regfile::Problem>* skipped) {
  regfile::Problem problem;
  const int32_t rc = regfile::importText(bytes, options, &problem, skipped);
  if (rc == regfile::kUnknownCodePage) return unknownCodePage(options.codePage);
  if (rc == regfile::kMalformedFile) {
    // Gives the usual file:line: form, such as "a.reg:12: ", so the place can be found in an
    // editor.
    return Status::failed(name + ":" + std::to_string(problem.line) + ": " + problem.message +
                          " (malformed registry file; nothing was imported)");
  }
  if (rc != 0) return Status::refused(rc, "import " + name);
  return {};
}

}  // namespace tolvane::admin
