// Code pages through iconv (glibc), for the Linux build.
//
// Windows gives the bytes its code-page tables leave undefined (0x81, 0x8D,
// 0x8F, 0x90 and 0x9D of 1252) the C1 control character of the same value
// and back; glibc refuses them. So that every byte still has a character
// and the conversion stays reversible, a byte 0x80..0x9F that iconv refuses
// is taken as U+0080..U+009F, and such a character, which iconv cannot
// write, as that byte (found out from iconv when the code page is opened).
#ifndef _WIN32

#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include "regfile/codepage.h"

namespace tolvane::regfile {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// iconv's name for a Windows code-page number.
std::string iconvName(unsigned number) {
  char buf[32];
  if (number == 65001) return "UTF-8";
  if (number == 20127) return "ASCII";
  if (number >= 28591 && number <= 28606) {
    std::snprintf(buf, sizeof buf, "ISO-8859-%u", number - 28590);
    return buf;
  }
  if (number == 20866) return "KOI8-R";
  if (number == 21866) return "KOI8-U";
  std::snprintf(buf, sizeof buf, "CP%u", number);
  return buf;
}

enum class Step { kDone, kRefused, kIncomplete };

// Runs `cd` over all of `in`, appending to *out; stops at the first
// sequence it refuses, with *consumed the bytes read up to there.
Step convert(iconv_t cd, std::string_view in, std::string* out, size_t* consumed) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buf[1024];
  Step step = Step::kDone;
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    const size_t rc = iconv(cd, &src, &left, &dst, &room);
    out->append(buf, static_cast<size_t>(dst - buf));
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    step = errno == EINVAL ? Step::kIncomplete : Step::kRefused;
    break;
  }
  // Shift states of stateful encodings end here.
  char* dst = buf;
  size_t room = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &room);
  out->append(buf, static_cast<size_t>(dst - buf));
  *consumed = in.size() - left;
  return step;
}

}  // namespace

struct CodePage::System {
  iconv_t toUtf8 = kNoConverter;
  iconv_t fromUtf8 = kNoConverter;
  bool passThrough[32] = {};  // bytes 0x80 + i taken as U+0080 + i
};

CodePage::CodePage(unsigned number) : number_(number), system_(new System) {
  const std::string name = iconvName(number);
  system_->toUtf8 = iconv_open("UTF-8", name.c_str());
  system_->fromUtf8 = iconv_open(name.c_str(), "UTF-8");
  if (!ok()) return;
  for (unsigned i = 0; i < 32; ++i) {
    const char byte = static_cast<char>(0x80 + i);
    const char c1[2] = {'\xC2', byte};
    std::string ignored;
    size_t consumed = 0;
    system_->passThrough[i] =
        convert(system_->toUtf8, std::string_view(&byte, 1), &ignored, &consumed) ==
            Step::kRefused &&
        convert(system_->fromUtf8, std::string_view(c1, 2), &ignored, &consumed) != Step::kDone;
  }
}

CodePage::~CodePage() {
  if (system_->toUtf8 != kNoConverter) iconv_close(system_->toUtf8);
  if (system_->fromUtf8 != kNoConverter) iconv_close(system_->fromUtf8);
}

bool CodePage::ok() const {
  return system_->toUtf8 != kNoConverter && system_->fromUtf8 != kNoConverter;
}

bool CodePage::decode(std::string_view text, std::string* out, size_t* bad) const {
  size_t at = 0;
  while (at < text.size()) {
    size_t consumed = 0;
    const Step step = convert(system_->toUtf8, text.substr(at), out, &consumed);
    at += consumed;
    if (step == Step::kDone) return true;
    const auto b = static_cast<unsigned char>(text[at]);
    if (step == Step::kRefused && b >= 0x80 && b < 0xA0 && system_->passThrough[b - 0x80]) {
      out->push_back('\xC2');
      out->push_back(static_cast<char>(b));
      ++at;
      continue;
    }
    *bad = at;
    return false;
  }
  return true;
}

bool CodePage::encode(std::string_view text, std::string* out, size_t* bad) const {
  size_t at = 0;
  while (at < text.size()) {
    size_t consumed = 0;
    const Step step = convert(system_->fromUtf8, text.substr(at), out, &consumed);
    at += consumed;
    if (step == Step::kDone) return true;
    if (step == Step::kRefused && text.size() - at >= 2 && text[at] == '\xC2') {
      const auto b = static_cast<unsigned char>(text[at + 1]);
      if (b >= 0x80 && b < 0xA0 && system_->passThrough[b - 0x80]) {
        out->push_back(static_cast<char>(b));
        at += 2;
        continue;
      }
    }
    *bad = at;
    return false;
  }
  return true;
}

}  // namespace tolvane::regfile

#endif  // !_WIN32
