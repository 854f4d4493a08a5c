// The program's entry: opens the listing file, asks for the item count, lists
// every ordering once and closes the listing with its summary line.
#include <cstdlib>
#include <iostream>
#include <locale>

#include "app/host.h"
#include "app/messages.h"
#include "engine/index_stack.h"
#include "engine/permutations.h"

constexpr char LISTING_PATH[] = "../Tessivolark_.txt";
constexpr int MAX_N = 10;
static_assert(MAX_N <= STACK_SIZE, "the stack must hold a whole ordering of MAX_N items");

namespace {

// Drops what is left of a token that could not be read as a count, so that
// the next read starts on fresh input instead of failing on it forever.
void discard_token() {
  using traits = std::istream::traits_type;
  const auto& ctype = std::use_facet<std::ctype<char>>(std::cin.getloc());
  for (auto c = std::cin.peek(); !traits::eq_int_type(c, traits::eof()); c = std::cin.peek()) {
    if (ctype.is(std::ctype_base::space, traits::to_char_type(c))) return;
    std::cin.ignore();
  }
}

// Skips a UTF-8 byte-order mark at the very start of the input, as Windows
// editors save a count file.  False where the input begins with only a part
// of one: those bytes are gone, and as they begin a token that is no number,
// the caller takes them for a failed read.  The end of the input met here
// marks the stream, as the stream's own reads would, so that a terminal's
// end-of-input key is needed only once.
bool skip_byte_order_mark() {
  using traits = std::istream::traits_type;
  std::streambuf& input = *std::cin.rdbuf();
  for (const char mark : {'\xEF', '\xBB', '\xBF'}) {
    const auto c = input.sgetc();
    if (traits::eq_int_type(c, traits::eof())) std::cin.setstate(std::ios::eofbit);
    if (!traits::eq_int_type(c, traits::to_int_type(mark))) return mark == '\xEF';
    input.sbumpc();
  }
  return true;
}

// Prompts until a count from 1 to MAX_N is read into n; false if the input
// ends or breaks first.  Once the input has ended, no prompt is shown that
// nothing could answer.
bool read_count() {
  for (bool first = true; first || !std::cin.eof(); first = false) {
    std::cout << "Input N(1-" << MAX_N << ") : ";
    if (first) {
      // Only the stream's own reads flush the prompt before they wait, and
      // the mark is looked for below the stream.
      std::cout.flush();
      if (!skip_byte_order_mark()) {
        discard_token();
        continue;
      }
    }
    if (std::cin >> n) {
      if (n >= 1 && n <= MAX_N) return true;
      continue;
    }
    if (std::cin.eof() || std::cin.bad()) return false;
    // Not a number, or one beyond the range of n.
    std::cin.clear();
    discard_token();
  }
  return false;
}

// Closes the listing and ends the claim with it, before anything more goes
// to a console that may be slow.  False where the listing failed, which is
// then reported rather than taken for success: every line was flushed as it
// was written, so a failed write has already marked the stream, and the
// close adds its own failure, if any.
bool close_listing() {
  listing.close();
  release_listing();
  return !listing.fail();
}

}  // namespace

int main() {
  prepare_host();

  // A listing that another run is writing is left to it, and reported as
  // one that cannot be opened.
  if (!claim_listing(LISTING_PATH)) {
    report(Failure::OPEN, LISTING_PATH);
    return 0;
  }
  listing.open(LISTING_PATH, std::ios::out);
  if (listing.fail()) {
    release_listing();  // before a report that may wait on a slow console
    report(Failure::OPEN, LISTING_PATH);
    return 0;
  }

  if (!read_count()) {
    const bool listed = close_listing();
    // Leave the console on a fresh line rather than after the prompt.
    std::cout << std::endl;
    if (!listed) report(Failure::WRITE, LISTING_PATH);
    return 0;
  }

  permute();
  std::cout << "sum=" << sum << std::endl;
  listing << "sum=" << sum << std::endl;
  if (!close_listing()) report(Failure::WRITE, LISTING_PATH);

  // The pause holds the console window open; a host without the command
  // changes nothing that matters.  The command is fixed text, so no input
  // reaches the shell.
  [[maybe_unused]] const int pause_status = std::system("pause");  // NOLINT(cert-env33-c)
  return 0;
}
