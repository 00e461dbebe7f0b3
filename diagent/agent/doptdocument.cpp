#include "diagent/agent/doptdocument.h"

#include <algorithm>
#include <sstream>

#include "shared/xml/xmlutil/xmlparse.h"

namespace {

const char kHeader[] = "<?xml version='1.0' encoding='ISO-8859-1' ?>\n";

// The writer's white space: blank, tab, line feed, vertical tab, form feed,
// carriage return.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A text the writer drops as white space only.
bool IsGarbage(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsBlank);
}

// A value as the writer writes text and attribute values: trimmed, the
// markup characters as references, one line end for white space only.
void AppendContent(std::string& out, const std::string& value) {
  if (value.empty()) return;
  size_t b = 0, e = value.size();
  while (b < e && IsBlank(value[b])) ++b;
  while (e > b && IsBlank(value[e - 1])) --e;
  if (b == e) {
    out += '\n';
    return;
  }
  // Runs without markup characters go over at once.
  const char* p = value.data() + b;
  const char* end = value.data() + e;
  while (p < end) {
    const char* run = p;
    while (p < end && *p != '&' && *p != '<' && *p != '>' && *p != '"') ++p;
    out.append(run, static_cast<size_t>(p - run));
    if (p == end) break;
    switch (*p++) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += "&quot;"; break;
    }
  }
}

// A name the parser's DOM takes as it is: ASCII letters, digits and the
// name punctuation, not starting with a digit, '.' or '-'.
bool IsPlainName(const std::string& s) {
  if (s.empty()) return false;
  auto letter = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
  };
  if (!letter(static_cast<unsigned char>(s[0]))) return false;
  for (unsigned char c : s)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
  return true;
}

// ASCII without control characters below the blank: the library writes some
// of those as references and refuses others, so a value holding one is left
// to it.
bool IsPlainText(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && static_cast<unsigned char>(c) >= 0x20;
  });
}

// The DOM takes its strings up to the first zero byte.
std::string UpToZero(const std::string& s) {
  size_t zero = s.find('\0');
  return zero == std::string::npos ? s : s.substr(0, zero);
}

}  // namespace

uint32_t DOptDocument::Add(uint32_t parent, Node node) {
  const auto index = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back(std::move(node));
  if (parent != kNone) {
    Node& p = nodes_[parent];
    if (p.first == kNone)
      p.first = index;
    else
      nodes_[p.last].next = index;
    p.last = index;
  }
  return index;
}

uint32_t DOptDocument::Active(const char* operation) const {
  if (active_ == kNone) throw cTextException("DOptDocument::%s(): no active node!", operation);
  return active_;
}

void DOptDocument::Note(const std::string& s) {
  if (plain_ && !IsPlainText(s)) plain_ = false;
}

void DOptDocument::NoteName(const std::string& s) {
  if (plain_ && !IsPlainName(s)) plain_ = false;
}

bool DOptDocument::CreateDocument(const std::string& rootName) {
  nodes_.clear();
  stack_.clear();
  plain_ = true;
  bytes_ = sizeof kHeader + 2 * rootName.size() + 8;
  nodes_.reserve(1024);
  Node root;
  root.name = UpToZero(rootName);
  NoteName(root.name);
  active_ = Add(kNone, std::move(root));
  return true;
}

void DOptDocument::CreateAndActivateNewElement(const std::string& name) {
  const uint32_t parent = Active("CreateAndActivateNewElement");
  Node element;
  element.name = UpToZero(name);
  NoteName(element.name);
  bytes_ += 2 * element.name.size() + 8;
  const uint32_t index = Add(parent, std::move(element));
  stack_.push_back(parent);
  active_ = index;
}

bool DOptDocument::ActivateNode(const std::string& name) {
  if (active_ == kNone) return false;
  const std::string wanted = UpToZero(name);
  const bool any = wanted == "*";
  auto matches = [&](uint32_t i) { return !nodes_[i].text && (any || nodes_[i].name == wanted); };
  // In document order below the active element; a match deeper down that
  // comes before a matching child hides it, as the library's lookup does.
  std::vector<uint32_t> above;
  for (uint32_t child = nodes_[active_].first; child != kNone; child = nodes_[child].next) {
    if (matches(child)) {
      stack_.push_back(active_);
      active_ = child;
      return true;
    }
    uint32_t n = nodes_[child].first;
    while (n != kNone) {
      if (matches(n)) return false;
      if (nodes_[n].first != kNone) {
        above.push_back(n);
        n = nodes_[n].first;
        continue;
      }
      while (nodes_[n].next == kNone && !above.empty()) {
        n = above.back();
        above.pop_back();
      }
      n = nodes_[n].next;
    }
  }
  return false;
}

bool DOptDocument::DeactivateNode() {
  if (stack_.empty()) return false;
  active_ = stack_.back();
  stack_.pop_back();
  return true;
}

void DOptDocument::SaveNodeAttribute(const std::string& name, const std::string& value) {
  Node& element = nodes_[Active("SaveNodeAttribute")];
  std::string n = UpToZero(name);
  std::string v = UpToZero(value);
  NoteName(n);
  Note(v);
  auto& attributes = element.attributes;
  if (attributes.empty()) attributes.reserve(4);
  bytes_ += n.size() + v.size() + 4;
  auto at = std::lower_bound(attributes.begin(), attributes.end(), n,
                             [](const auto& a, const std::string& key) { return a.first < key; });
  if (at != attributes.end() && at->first == n)
    at->second = std::move(v);
  else
    attributes.emplace(at, std::move(n), std::move(v));
}

void DOptDocument::SaveDataToNode(const std::string& value) {
  const uint32_t element = Active("SaveDataToNode");
  std::string v = UpToZero(value);
  Note(v);
  bytes_ += v.size();
  for (uint32_t c = nodes_[element].first; c != kNone; c = nodes_[c].next) {
    if (nodes_[c].text) {
      nodes_[c].value = std::move(v);
      return;
    }
  }
  Node text;
  text.text = true;
  text.value = std::move(v);
  Add(element, std::move(text));
}

void DOptDocument::Element(std::string& out, uint32_t index, int depth) const {
  const Node& e = nodes_[index];
  out.append(4 * static_cast<size_t>(depth), ' ');
  out += '<';
  out += e.name;
  for (const auto& [name, value] : e.attributes) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendContent(out, value);
    out += '"';
  }
  if (e.first == kNone) {
    out += "/>";
    return;
  }
  out += '>';
  // Children that are not text go on lines of their own, and so does the end
  // tag then; text that comes first keeps the end tag on its line.
  const Node& first = nodes_[e.first];
  const bool firstIsText = first.text;
  const bool firstIsBlank = firstIsText && IsGarbage(first.value);
  uint32_t child = e.first;
  if (!firstIsText) {
    out += '\n';
  } else if (firstIsBlank) {
    out += '\n';
    child = first.next;
  }
  for (; child != kNone; child = nodes_[child].next) {
    const Node& c = nodes_[child];
    if (c.text) {
      if (!IsGarbage(c.value)) AppendContent(out, c.value);
      continue;
    }
    Element(out, child, depth + 1);
    out += '\n';
  }
  if (!firstIsText || firstIsBlank) out.append(4 * static_cast<size_t>(depth), ' ');
  out += "</";
  out += e.name;
  out += '>';
}

std::string DOptDocument::Text() const {
  if (nodes_.empty()) throw cTextException("DOptDocument::Text(): no document to save!");
  if (!plain_) {
    // Text beyond ASCII goes through the locale's code page as the library
    // converts it.
    cXML_Utility xml(kXmlCreateMode);
    CopyTo(xml);
    std::ostringstream s;
    xml.SaveToStream(s);
    return s.str();
  }
  std::string out;
  out.reserve(bytes_ + bytes_ / 2);
  out += kHeader;
  Element(out, 0, 0);
  out += '\n';
  return out;
}

void DOptDocument::CopyChildren(cXML_Utility& xml, uint32_t element) const {
  for (const auto& [name, value] : nodes_[element].attributes) xml.SaveNodeAttribute(name, value);
  for (uint32_t c = nodes_[element].first; c != kNone; c = nodes_[c].next) {
    const Node& n = nodes_[c];
    if (n.text) {
      // The only text child: it is appended where it stands.
      xml.SaveDataToNode(n.value);
      continue;
    }
    xml.CreateAndActivateNewElement(n.name);
    CopyChildren(xml, c);
    xml.DeactivateNode();
  }
}

void DOptDocument::CopyTo(cXML_Utility& xml) const {
  if (nodes_.empty()) throw cTextException("DOptDocument::CopyTo(): no document to copy!");
  xml.CreateDocument(nodes_[0].name);
  CopyChildren(xml, 0);
}
