// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample_image.h"

#include <map>
#include <string>

namespace nk::kit {
namespace {

// Gives each long name of one folder its numbered 8.3 alias, as Windows
// does: the first name with a given basis gets ~1, the next ~2, and so on.
class Folder {
 public:
  Folder(FatImage& image, Dir dir) : image_(image), dir_(dir) {}

  // The returned Folder counts aliases from scratch, so keep using that one object for all files
  // of the directory. A copy counts on its own and could hand out a number twice.
  Folder Sub(const std::string& longNameUtf8, uint8_t attributes = attr::kDirectory) {
    const std::u16string name = Utf8ToUcs2(longNameUtf8);
    ShortEntryFields fields = FatImage::DirectoryFields();
    // This replaces the default attributes instead of adding to them, so a caller that passes its
    // own value must include kDirectory.
    fields.attributes = attributes;
    return Folder(image_, image_.AddDirectory(dir_, Alias(name), name, fields));
  }
  Folder ShortSub(const std::string& shortName) {
    return Folder(image_, image_.AddDirectory(dir_, shortName));
  }
  void File(const std::string& longNameUtf8, const std::string& content,
            const ShortEntryFields& fields = {}) {
    const std::u16string name = Utf8ToUcs2(longNameUtf8);
    image_.AddFile(dir_, Alias(name), content, name, fields);
  }
  // The name goes in as given and is not entered in used_, so it must not equal an alias that
  // Alias hands out in this folder.
  void ShortFile(const std::string& shortName, const std::string& content) {
    image_.AddFile(dir_, shortName, content);
  }

 private:
  // The alias numbered 1 serves as the key for names that would collide. "My Letters from
  // 1996.doc" and "My Letters from 1997.doc" both give "MYLETT~1.DOC", so the second raises the
  // count to 2 and becomes "MYLETT~2.DOC".
  std::string Alias(const std::u16string& name) {
    const std::string basis = ShortAlias(name, 1);
    return ShortAlias(name, ++used_[basis]);
  }

  // Held by reference, so the image must outlive every Folder made on it.
  FatImage& image_;
  Dir dir_;
  std::map<std::string, int> used_;
};

std::string Text(const std::string& what) {
  return "This file stands for " + what + ".\r\n";
}

}  // namespace

// The order of calls shapes the result, since names with the same basis are numbered as they
// arrive.
FatImage MakeSampleImage() {
  // 16 MB with 2 KB clusters: 8,000 clusters, a FAT16 volume.
  FatImage image(FatParams::Fat16(16 * 1024, 4));
  image.AddVolumeLabel("SAMPLE95");
  Folder root(image, image.Root());

  root.ShortFile("AUTOEXEC.BAT", "@ECHO OFF\r\nPROMPT $P$G\r\n");
  root.ShortFile("CONFIG.SYS", "DEVICE=C:\\WINDOWS\\HIMEM.SYS\r\n");
  root.File("Read me first.txt", Text("the notes that came with the machine"));

  Folder windows = root.ShortSub("WINDOWS");
  windows.ShortFile("WIN.INI", "[windows]\r\n");
  Folder startMenu = windows.Sub("Start Menu");
  Folder programs = startMenu.Sub("Programs");
  programs.File("MS-DOS Prompt.pif", Text("a program information file"));
  programs.File("Windows Explorer.lnk", Text("a shortcut"));
  Folder accessories = programs.Sub("Accessories");
  accessories.File("Calculator.lnk", Text("a shortcut"));
  accessories.File("Character Map.lnk", Text("a shortcut"));
  windows.Sub("Desktop").File("Shortcut to My Documents.lnk", Text("a shortcut"));

  Folder programFiles = root.Sub("Program Files");
  Folder accessoriesApp = programFiles.Sub("Accessories");
  accessoriesApp.File("WordPad.exe", Text("the word processor"));
  accessoriesApp.File("mspaint.exe", Text("the paint program"));
  programFiles.Sub("Internet Explorer").File("iexplore.exe", Text("the web browser"));

  Folder documents = root.Sub("My Documents");
  documents.File("My Letters from 1996.doc", Text("the letters of 1996"));
  documents.File("My Letters from 1997.doc", Text("the letters of 1997"));
  documents.File("Budget (final).xls", Text("the household budget"));
  documents.File("Budget (draft).xls", Text("an earlier budget"));
  // The escapes are UTF-8 bytes. Each accented letter becomes one "_" in the alias, giving
  // "CAF_R_~1.DOC".
  documents.File("Caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9.doc", Text("a name with accents"));
  documents.File("read.me.too.txt", Text("a name with several dots"));
  documents.File("MixedCase.Txt", Text("a name in mixed case"));
  documents.File("+", Text("a name of one character"));
  // The name has 248 characters. Nineteen slots hold 19 * 13 = 247, so the last character alone
  // needs the twentieth; a shorter text would lose that case.
  documents.File(
      "A very long file name that uses nearly every character Windows 95 allows in one name, "
      "blanks and dots included, which takes twenty directory entries to hold, even though "
      "its short alias stays eight point three characters so that DOS can read it.txt",
      Text("the longest name Windows 95 allows"));
  Folder letters = documents.Sub("Letters 1996");
  letters.File("To Grandma about the holidays.doc", Text("a letter"));
  letters.File("To the bank.doc", Text("a letter"));
  Folder hidden = documents.Sub("Private notes", attr::kDirectory | attr::kHidden);
  hidden.File("Do not read.txt", Text("a private note"));

  // One folder with enough names to span several clusters.
  Folder photos = documents.Sub("Holiday photos 1996");
  // Names 1 to 9 have 26 characters (2 slots), the rest 27 (3 slots). With the short entries that
  // makes 9 * 3 + 51 * 4 = 231 entries, or 7,392 bytes: four clusters of 2 KB. From 10 on, the
  // alias stem loses a letter: "HOLID~10.BMP".
  for (int i = 1; i <= 60; ++i) {
    photos.File("Holiday photo number " + std::to_string(i) + ".bmp",
                Text("photo " + std::to_string(i)));
  }
  return image;
}

}  // namespace nk::kit
