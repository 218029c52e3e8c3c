// Item keywords and values of the routing descriptions (see routing_descriptions.h).
#include "routing/routing_descriptions.h"

#include <algorithm>
#include <cctype>

#include "core/control_file_reader.h"
#include "core/number_reader.h"

namespace velorn {
namespace {

bool IsWordCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The keyword at `pos` stands alone and its number follows.
bool IsItemKeywordAt(std::string_view text, std::size_t pos, std::string_view keyword) {
  // The keyword must start at pos and not follow a letter, digit or '_' ("XSP 3" is no item);
  // blanks, tabs and then one sign may stand before the digit, so "OL -2" counts and "SPREE.txt"
  // does not.
  if (text.compare(pos, keyword.size(), keyword) != 0) return false;
  if (pos > 0 && IsWordCharacter(text[pos - 1])) return false;
  std::size_t at = pos + keyword.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  return at < text.size() && IsDigit(text[at]);
}

}  // namespace

std::size_t FindItemKeyword(std::string_view text, std::string_view keyword, std::size_t from) {
  for (std::size_t at = text.find(keyword, from); at != std::string_view::npos;
       at = text.find(keyword, at + 1)) {
    // A rejected hit moves the search on by one character, so "TOTAL OL 4" skips the "OL" inside
    // "TOTAL" and finds the item.
    if (IsItemKeywordAt(text, at, keyword)) return at;
  }
  return std::string_view::npos;
}

int32_t CountItemKeyword(std::string_view text, std::string_view keyword) {
  int32_t count = 0;
  // Each search starts one character behind the last hit, so every item keyword is counted once.
  for (std::size_t at = FindItemKeyword(text, keyword, 0); at != std::string_view::npos;
       at = FindItemKeyword(text, keyword, at + 1))
    ++count;
  return count;
}

bool HasAnyItemKeyword(std::string_view text) {
  for (std::string_view keyword : {kOutletKeyword, kTributaryKeyword, kListKeyword, kInflowKeyword,
                                   kAbstractionKeyword, kReservoirKeyword})
    if (FindItemKeyword(text, keyword, 0) != std::string_view::npos) return true;
  return false;
}

std::string_view KeywordWithoutNumber(std::string_view text) {
  // The keywords are checked in this order, so a TG without a number is returned before any other
  // keyword, wherever it stands in the text.
  for (std::string_view keyword : {kOutletKeyword, kTributaryKeyword, kListKeyword, kInflowKeyword,
                                   kAbstractionKeyword, kReservoirKeyword})
    for (std::size_t at = text.find(keyword); at != std::string_view::npos;
         at = text.find(keyword, at + 1)) {
      const std::size_t after = at + keyword.size();
      // Both neighbours must be non-word characters, so "TOTAL" and "OLD" never qualify; "OL x"
      // does, and because it lacks a number it is returned.
      const bool word = (at == 0 || !IsWordCharacter(text[at - 1])) &&
                        (after >= text.size() || !IsWordCharacter(text[after]));
      if (word && !IsItemKeywordAt(text, at, keyword)) return keyword;
    }
  return {};
}

DescriptionCounts& DescriptionCounts::operator+=(const DescriptionCounts& other) {
  tributaries += other.tributaries;
  members += other.members;
  lists += other.lists;
  inflows += other.inflows;
  abstractions += other.abstractions;
  reservoirs += other.reservoirs;
  return *this;
}

DescriptionCounts CountItems(std::string_view text) {
  DescriptionCounts counts;
  counts.tributaries = CountItemKeyword(text, kTributaryKeyword);
  // Counts every '&' in the text, whether or not it belongs to a SUMTRIB item.
  for (char c : text)
    if (c == '&') ++counts.members;
  counts.lists = CountItemKeyword(text, kListKeyword);
  counts.inflows = CountItemKeyword(text, kInflowKeyword);
  counts.abstractions = CountItemKeyword(text, kAbstractionKeyword);
  counts.reservoirs = CountItemKeyword(text, kReservoirKeyword);
  return counts;
}

std::size_t CodeWordEnd(std::string_view text, std::size_t start, std::size_t limit) {
  limit = std::min(limit, text.size());
  // The word ends at the earlier of WordEnd's end and limit; it may end sooner at a value's name.
  std::size_t end = std::min(WordEnd(text, start, kItemSeparators), limit);
  for (std::size_t at = start; at < end; ++at) {
    if (std::isalpha(static_cast<unsigned char>(text[at])) == 0) continue;
    // A letter that begins a value's name: letters, digits or '_' up to a '=' (blanks between).
    std::size_t after = at;
    while (after < text.size() && IsWordCharacter(text[after])) ++after;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    // In "OL 1kh=0.5", 'k' starts "kh", which is followed by '=', so the code word is "1". In
    // "12O" no '=' follows the letter, so the word stays whole and then fails as a number.
    if (after < text.size() && text[after] == '=') return at;
  }
  return end;
}

bool ReadItemCode(std::string_view text, std::size_t& pos, int32_t& code, std::string* word) {
  std::size_t at = pos;
  while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at])) != 0) ++at;
  while (at < text.size() && IsNumberBlank(text[at])) ++at;
  const std::size_t end = CodeWordEnd(text, at);
  int value = 0;
  // On failure pos stays unchanged, and word receives the unreadable word for the message.
  if (!ReadNumber(text.substr(at, end - at), value)) {
    if (word != nullptr) *word = std::string(text.substr(at, end - at));
    return false;
  }
  code = value;
  pos = end;
  return true;
}

bool ReadValueAfterEquals(std::string_view text, std::size_t& pos, double& value) {
  const std::size_t equals = text.find('=', pos);
  if (equals == std::string_view::npos) return false;
  std::size_t at = equals + 1;
  // pos moves only when a value was read; kItemSeparators end the value's text.
  if (!ScanValue(text, at, value, kItemSeparators)) return false;
  pos = at;
  return true;
}

bool ReadWordAfterEquals(std::string_view text, std::size_t& pos, std::string& word) {
  const std::size_t equals = text.find('=', pos);
  if (equals == std::string_view::npos) return false;
  std::size_t at = equals + 1;
  if (!ScanValue(text, at, word)) return false;
  pos = at;
  return true;
}

std::string_view NameBeforeEquals(std::string_view text, std::size_t pos) {
  const std::size_t equals = text.find('=', pos);
  if (equals == std::string_view::npos) return {};
  std::size_t end = equals;
  while (end > pos && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  std::size_t begin = end;
  while (begin > pos &&
         (std::isalnum(static_cast<unsigned char>(text[begin - 1])) != 0 || text[begin - 1] == '_'))
    --begin;
  return text.substr(begin, end - begin);
}

bool NameFitsPlace(std::string_view name, std::string_view expected) {
  // For example, "mv" fits "Mv" but "Mh" does not; an unnamed value always fits.
  if (name.empty()) return true;
  if (name.size() != expected.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) !=
        std::tolower(static_cast<unsigned char>(expected[i])))
      return false;
  return true;
}

bool ReadListMembers(std::string_view text, std::size_t pos, std::vector<int32_t>& members,
                     std::string& word) {
  // The members are cleared first, so a failure leaves only the members read before it.
  members.clear();
  // The members end at the first blank, tab, '(' or lowercase 'k' from pos; in "12&13&14 ..." read
  // from behind "12", the members are 13 and 14.
  std::size_t end = text.find_first_of(" \t(k", pos);
  if (end == std::string_view::npos) end = text.size();
  for (std::size_t at = text.find('&', pos); at < end; at = text.find('&', at + 1)) {
    // Each member's word is bounded by CodeWordEnd and by the list end; "&&" leaves an empty word,
    // which fails as a number.
    const std::size_t word_end = CodeWordEnd(text, at + 1, end);
    const std::string_view member = text.substr(at + 1, word_end - at - 1);
    int value = 0;
    if (!ReadNumber(member, value)) {
      word = std::string(member);
      return false;
    }
    members.push_back(value);
  }
  return true;
}

}  // namespace velorn
