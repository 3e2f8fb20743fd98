// The settings pages' logic against a driver kept in memory: the dialog
// tables, the pages' rules, saving and reverting, the request paths, the
// language rule and the page classes' registration.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>

#include "common/byte_io.h"
#include "common/property_wire.h"
#include "platform/devices/device_namespace.h"
#include "platform/kernel/virtual_clock.h"
#include "platform/ks/ks_payloads.h"
#include "platform/ks/ks_server.h"
#include "settingspages/com_registration.h"
#include "settingspages/com_session.h"
#include "settingspages/driver_access.h"
#include "settingspages/language.h"
#include "settingspages/page_model.h"

namespace zkm37::settingspages {
namespace {

// A driver in memory: values by id, ids it refuses (with their error), and
// the requests it saw. Its link can be lost like a daemon's: `stuck` makes
// every request time out and the link go, as the socket access does, and
// Retry takes the camera again once `back` is set.
struct FakeDriver {
  std::map<uint32_t, int32_t> values;
  std::map<uint32_t, uint32_t> refuseSet;
  std::set<uint32_t> refuseGet;
  std::vector<std::pair<uint32_t, int32_t>> sets;
  std::vector<uint32_t> asked;  // every request's id, in order
  int gets = 0;
  CameraLink link;
  bool stuck = false;
  bool back = false;
  int retries = 0;
};

class FakeAccess final : public DriverAccess {
 public:
  explicit FakeAccess(FakeDriver& d) : d_(d) {}
  const CameraLink& link() const override { return d_.link; }
  void Retry() override {
    ++d_.retries;
    if (d_.link.available || !d_.back) return;
    d_.link = {true, "zkm37-1", "", d_.link.generation + 1};
    d_.stuck = false;
  }
  uint32_t Request(bool set, uint32_t id, int32_t& value) override {
    if (!d_.link.available) return kErrorNoDevice;
    d_.asked.push_back(id);
    if (d_.stuck) {
      d_.link.available = false;
      d_.link.reason = "zkm37-1 does not answer within 3 s";
      return kErrorWaitTimeout;
    }
    if (!set) {
      ++d_.gets;
      if (d_.refuseGet.count(id) || !d_.values.count(id)) return kErrorNotSupported;
      value = d_.values[id];
      return kErrorSuccess;
    }
    d_.sets.emplace_back(id, value);
    if (auto it = d_.refuseSet.find(id); it != d_.refuseSet.end()) return it->second;
    if (id < 24) d_.values[id] = value;
    return kErrorSuccess;
  }

 private:
  // Held by reference so that a test can change values and refusals between two calls. The
  // FakeDriver must therefore outlive the access object and the device that owns it.
  FakeDriver& d_;
};

// The emulated camera's values after a fresh start, as far as the pages care.
FakeDriver CameraDefaults() {
  FakeDriver d;
  d.values = {{0, 1},   {1, 1},  {2, 0},  {3, 32}, {4, 118}, {5, 10}, {8, 14},   {9, 179},
              {10, 0},  {11, 0}, {12, 0}, {13, 0}, {14, 0},  {15, 5}, {16, 100}, {17, 1023},
              {18, 64}, {19, 4}, {20, 0}, {21, 2}, {22, 0},  {23, 1}};
  // Ids 2, 10 and 11 can be read but not set. A control for them starts out usable and turns
  // itself off only at the first try.
  d.refuseSet = {{2, kErrorNotSupported}, {10, kErrorNotSupported}, {11, kErrorNotSupported}};
  d.refuseGet = {29};
  return d;
}

// Members are initialised in declaration order, so clock, texts and device have to stay above
// model, whose constructor receives them. The change callback captures this, so a rig must stay
// where it was built.
struct PageRig {
  PageRig(const Dialog& dialog, Host host, FakeDriver& driver)
      : device(host, std::make_unique<FakeAccess>(driver)),
        model(dialog, device, clock, texts, [this] { ++changes; }) {}
  kernel::VirtualClock clock;
  PageTexts texts;
  PageDevice device;
  PageModel model;
  int changes = 0;
};

TEST(DialogTables, SlidersTicksAndLabels) {
  struct Case {
    const Dialog& dialog;
    int32_t slider;
    int32_t property;
    int32_t minimum, maximum, tick;
  };
  // Each expected tick is the slider's range divided by 15, rounded down, but at least 1. For 0 to
  // 359 that is 23.9, so 23; for 128 to 1024 it is 896 / 15 = 59.7, so 59; for 0 to 9 the division
  // gives 0 and the tick is 1.
  const Case cases[] = {
      {SourceDialog(), 1001, 3, 0, 63, 4},   {SourceDialog(), 1002, 8, 0, 40, 2},
      {SourceDialog(), 1000, 4, 0, 255, 17}, {SourceDialog(), 1003, 5, 0, 20, 1},
      {SourceDialog(), 1004, 9, 0, 359, 23}, {TestDialog(), 1036, 14, 0, 3000, 200},
      {TestDialog(), 1038, 15, 0, 9, 1},     {TestDialog(), 1042, 17, 128, 1024, 59},
      {TestDialog(), 1048, 21, 1, 4, 1},     {TestDialog(), 1040, 16, 33, 500, 31},
  };
  for (const Case& c : cases) {
    const Control* s = FindControl(c.dialog, c.slider);
    ASSERT_NE(s, nullptr) << c.slider;
    EXPECT_EQ(s->property, c.property) << c.slider;
    EXPECT_EQ(s->minimum, c.minimum) << c.slider;
    EXPECT_EQ(s->maximum, c.maximum) << c.slider;
    EXPECT_EQ(TickFrequency(*s), c.tick) << c.slider;
  }
  // Every control lies inside its dialog and no id is used twice.
  for (const Dialog* d :
       {&SourceDialog(), &AdvancedDialog(), &TestDialog(), &AdvancedDialogForExtension()}) {
    std::set<int32_t> ids;
    for (const Control& c : d->controls) {
      // A control may touch the right or lower edge of its dialog, so equality passes.
      EXPECT_LE(c.rect.x + c.rect.width, d->width) << d->id << " " << c.text;
      EXPECT_LE(c.rect.y + c.rect.height, d->height) << d->id << " " << c.text;
      // Id 0 is left out of the uniqueness check, so several controls may share it. For other ids
      // insert reports false in second when the id was already in the set.
      if (c.id != 0) {
        EXPECT_TRUE(ids.insert(c.id).second) << c.id;
      }
    }
  }
  // The percentage takes 1280 bytes as the whole and is rounded down: 640 gives 50, 512 gives 40,
  // and 1023 gives 79.9, shown as 79. In a format the first %d takes the value and later ones the
  // percentage.
  EXPECT_EQ(LabelWithValue(*FindControl(TestDialog(), 1041), 640),
            "&USB BW Limit (Next Video Session):640 bytes/pkt (50%)");
  EXPECT_EQ(LabelWithValue(*FindControl(TestDialog(), 1053), 7), "&Exposure Time:7 (1/120s)");
  EXPECT_EQ(LabelWithValue(*FindControl(TestDialog(), 1039), -1),
            "HW Warmup &Period (Next Video Session):-1 ms");
  // A format from a resource file never reaches printf.
  EXPECT_EQ(LabelWithValue("%s %n %d %d %d%%", "", 512), "%s %n 512 40 40%");
}

TEST(PageTexts, ParsesAndFallsBack) {
  std::string error;
  // The sample mixes a byte order mark, a CRLF ending, plain LF endings, a comment line and an
  // unknown key, none of which may make Parse fail. The key 129.1007 names a control by its id,
  // while 129#1 names one by its index in the dialog, so Text finds them at index 2 and index 1.
  auto texts = PageTexts::Parse(
      "\xEF\xBB\xBF# comment\r\nstring.100=Einstellungen\n129.1007=&S\xC3\xA4ttigung\n"
      "129#1=Bild\n121.1041.format=%d B (%d%%)\nunknown.key=x\n",
      &error);
  ASSERT_TRUE(texts) << error;
  EXPECT_EQ(texts->Title(SourceDialog()), "Einstellungen");
  EXPECT_EQ(texts->Title(TestDialog()), "Test Settings");  // not in the file
  EXPECT_EQ(texts->Text(SourceDialog(), 2), "&S\xC3\xA4ttigung");
  EXPECT_EQ(texts->Text(SourceDialog(), 1), "Bild");
  // The file has no entry for this control, so the built-in text is used, as for the test dialog's
  // title above.
  EXPECT_EQ(texts->Text(SourceDialog(), 4), "Shar&pness");
  EXPECT_EQ(texts->LabelFormat(TestDialog(), *FindControl(TestDialog(), 1041)), "%d B (%d%%)");
  EXPECT_EQ(texts->String(kStringProductName), kProductName);

  const std::pair<std::string, std::string> bad[] = {
      {"string.100\n", "line 1: no '='"},
      {"\n=x\n", "line 2: empty key"},
      {"a=\xC3\n", "line 1: not UTF-8"},
      {"a=\xED\xA0\x80\n", "line 1: not UTF-8"},  // a surrogate
      {"a=b\x01\n", "line 1: not UTF-8"},
      {"a=" + std::string(kMaxTextLength + 1, 'x'), "line 1: text too long"},
      {std::string(kMaxTextFileSize + 1, '#'), "too large"},
  };
  for (const auto& [file, why] : bad) {
    error.clear();
    EXPECT_FALSE(PageTexts::Parse(file, &error)) << why;
    // Only a part of the message is compared, so it may carry further text around the reason.
    EXPECT_NE(error.find(why), std::string::npos) << error;
  }
}

TEST(Language, ResourceAndHelpFiles) {
  struct Case {
    std::set<std::string> present;
    std::string language;
    std::string resource;
    std::string help;
  };
  // A neutral ZKM37UNI.LRC wins over the language's own file, as the first case shows. Otherwise
  // the language part decides, whatever the region or encoding: de-AT and de_DE.UTF-8 both lead to
  // DEU. The help file follows the chosen resource file, and without one it is ZKM37UNI.HLP.
  const Case cases[] = {
      {{"d/ZKM37UNI.LRC", "d/ZKM37DEU.LRC"}, "de_DE", "d/ZKM37UNI.LRC", "d/ZKM37UNI.HLP"},
      {{"d/ZKM37DEU.LRC"}, "de_DE.UTF-8", "d/ZKM37DEU.LRC", "d/ZKM37DEU.HLP"},
      {{"d/ZKM37DEU.LRC"}, "de-AT", "d/ZKM37DEU.LRC", "d/ZKM37DEU.HLP"},
      {{}, "de_DE", "", "d/ZKM37UNI.HLP"},
      {{"d/ZKM37DEU.LRC"}, "fr_FR", "", "d/ZKM37UNI.HLP"},
      {{"d/ZKM37FRA.LRC"}, "fr_CA", "d/ZKM37FRA.LRC", "d/ZKM37FRA.HLP"},
      {{"d/ZKM37DEU.LRC"}, "C", "", "d/ZKM37UNI.HLP"},
  };
  for (const Case& c : cases) {
    // The presence check is passed in as a function, so the cases need no real folder. It is asked
    // about full paths, which is why the sets hold names with "d/" in front.
    const auto choice =
        ChooseLanguage("d", c.language, [&](const std::string& p) { return c.present.count(p); });
    EXPECT_EQ(choice.resourceFile, c.resource) << c.language;
    EXPECT_EQ(choice.helpFile, c.help) << c.language;
  }
  EXPECT_EQ(LanguageAbbreviation("en_US"), "ENU");
  EXPECT_EQ(LanguageAbbreviation("xx"), "");
}

TEST(PageDevice, RefreshOrdersAndFailedGets) {
  FakeDriver d = CameraDefaults();
  std::vector<uint32_t> order;
  // Notes the order of the requests and answers each id with twice its number. It writes v even
  // when it refuses id 29, so the -1 expected from Cached(29) shows that a value delivered with an
  // error is not kept.
  struct Recorder final : DriverAccess {
    explicit Recorder(std::vector<uint32_t>& o) : order(o) {}
    uint32_t Request(bool, uint32_t id, int32_t& v) override {
      order.push_back(id);
      v = static_cast<int32_t>(id) * 2;
      return id == 29 ? kErrorNotSupported : kErrorSuccess;
    }
    std::vector<uint32_t>& order;
  };
  PageDevice com(Host::kCom, std::make_unique<Recorder>(order));
  com.RefreshAll();
  // The exact order of the gets is checked, not just the set of ids. A kCom device reads 23 ids,
  // while a kExtension device reads 9, in an order of its own.
  EXPECT_EQ(order, (std::vector<uint32_t>{0,  1,  3,  4,  5,  8,  9, 12, 13, 14, 15, 16,
                                          17, 18, 19, 20, 21, 22, 2, 29, 23, 11, 10}));
  EXPECT_EQ(com.Cached(29), -1);
  EXPECT_EQ(com.Cached(17), 34);
  order.clear();
  PageDevice ext(Host::kExtension, std::make_unique<Recorder>(order));
  ext.RefreshAll();
  EXPECT_EQ(order, (std::vector<uint32_t>{4, 8, 3, 5, 9, 0, 1, 13, 12}));

  // The buffer of a request: set GUID, id, flags, value at 28.
  const auto b = CustomPropertyBuffer(true, 17, 640);
  // The set GUID fills bytes 0 to 15, and four little-endian words follow, 32 bytes in all. The 2
  // at offset 20 marks a set request.
  EXPECT_EQ(LoadLe32(b.data() + 16), 17u);
  EXPECT_EQ(LoadLe32(b.data() + 20), 2u);
  EXPECT_EQ(LoadLe32(b.data() + 24), 0u);
  EXPECT_EQ(CustomPropertyValue(b), 640);
}

TEST(SourcePage, AutomaticColourAndExposureLockRules) {
  FakeDriver d = CameraDefaults();
  PageRig rig(SourceDialog(), Host::kCom, d);
  rig.model.Start();
  const auto& m = rig.model;
  EXPECT_EQ(m.State(1011).text, kProductName);
  EXPECT_EQ(m.State(1001).position, 32);
  EXPECT_EQ(m.State(1004).position, 179);
  EXPECT_TRUE(m.State(1012).checked);
  // The lock box shows the opposite of id 0: automatic exposure is 1 at the start, so the lock is
  // unchecked, and checking it below sends 0.
  EXPECT_FALSE(m.State(1014).checked);
  for (int32_t id : {1003, 1010, 1004, 1006}) EXPECT_FALSE(m.State(id).enabled) << id;
  EXPECT_TRUE(m.State(1000).enabled);

  d.values[5] = 13;  // the driver's white balance target changed meanwhile
  rig.model.Clicked(1012, false);
  EXPECT_EQ(d.values[1], 0);
  for (int32_t id : {1003, 1010, 1004, 1006}) EXPECT_TRUE(m.State(id).enabled) << id;
  // The position is 13 and not the 10 read by Start, so switching automatic colour off must read
  // the value from the driver again.
  EXPECT_EQ(m.State(1003).position, 13);

  rig.model.Clicked(1014, true);  // exposure lock: AE off
  EXPECT_EQ(d.values[0], 0);
  EXPECT_FALSE(m.State(1000).enabled);
  EXPECT_FALSE(m.State(1009).enabled);
  // The two clicks count as one change each. Start and the reading that follows a click must not
  // add to the count.
  EXPECT_EQ(rig.changes, 2);
}

TEST(SourcePage, FailedSetsGoBackAndNotSupportedDisablesForGood) {
  FakeDriver d = CameraDefaults();
  PageRig rig(SourceDialog(), Host::kCom, d);
  rig.model.Start();
  // The error decides what happens to the control. After this one the slider goes back and stays
  // usable; after kErrorNotSupported, used for id 8 below, it goes back and is disabled as well.
  d.refuseSet[3] = kErrorInvalidParameter;
  rig.model.SliderMoved(1001, 50);
  EXPECT_EQ(rig.model.State(1001).position, 32);  // back to the driver's value
  EXPECT_TRUE(rig.model.State(1001).enabled);
  d.refuseSet[8] = kErrorNotSupported;
  rig.model.SliderMoved(1002, 20);
  EXPECT_EQ(rig.model.State(1002).position, 14);
  EXPECT_FALSE(rig.model.State(1002).enabled);
  // Gets of id 8 still succeed, so a repaint could easily enable the slider again. The refusal has
  // to be remembered apart from the driver's values.
  rig.model.Repainted();
  EXPECT_FALSE(rig.model.State(1002).enabled);  // for the page's life

  // A refused check box shows the driver's state.
  d.refuseSet[1] = kErrorGeneralFailure;
  rig.model.Clicked(1012, false);
  EXPECT_TRUE(rig.model.State(1012).checked);

  // Restore Defaults sends 24, then shows the driver's values and keeps focus.
  rig.model.Clicked(1005);
  EXPECT_EQ(d.sets.back(), (std::pair<uint32_t, int32_t>{24, 1}));
  EXPECT_EQ(rig.model.focus(), 1005);
  EXPECT_EQ(rig.clock.NowMs(), 10u);  // the 10 ms wait

  // Without a driver every get shows -1.
  d.refuseGet = {3, 8, 4, 5, 9, 0, 1};
  // The -1 is shown although the slider's range is 0 to 63, so it is not clamped to the minimum.
  rig.model.Repainted();
  EXPECT_EQ(rig.model.State(1001).position, -1);
}

TEST(AdvancedPage, NoToFluorescentKeepsTheFrequency) {
  FakeDriver d = CameraDefaults();
  // Id 12 says whether the light is fluorescent and id 13 holds the frequency, where 1 stands for
  // 50 Hz and 0 for 60 Hz.
  d.values[12] = 1;
  d.values[13] = 1;
  PageRig rig(AdvancedDialog(), Host::kCom, d);
  rig.model.Start();
  EXPECT_TRUE(rig.model.State(1019).checked);
  EXPECT_TRUE(rig.model.State(1015).checked);  // 50 Hz
  EXPECT_TRUE(rig.model.State(1015).enabled);
  rig.model.Clicked(1018);  // "No"
  EXPECT_EQ(d.values[12], 0);
  EXPECT_EQ(d.values[13], 1);
  EXPECT_FALSE(rig.model.State(1015).enabled);
  EXPECT_FALSE(rig.model.State(1016).enabled);
  EXPECT_TRUE(rig.model.State(1015).checked);
  // "Yes" has to come before 60 Hz, because the "No" above disabled both frequency buttons. The
  // three clicks together give the three changes counted below.
  rig.model.Clicked(1019);
  rig.model.Clicked(1016);  // 60 Hz
  EXPECT_EQ(d.values[13], 0);
  EXPECT_EQ(rig.changes, 3);

  // The extension's page checks neither button for a value it does not know.
  FakeDriver odd = CameraDefaults();
  odd.refuseGet = {12};
  PageRig ext(AdvancedDialog(), Host::kExtension, odd);
  ext.model.Start();
  EXPECT_FALSE(ext.model.State(1019).checked);
  EXPECT_FALSE(ext.model.State(1018).checked);
  // With the same failing get, a kCom page treats the unknown value as "No", unlike the
  // extension's page above, which leaves both buttons unchecked.
  PageRig com(AdvancedDialog(), Host::kCom, odd);
  com.model.Start();
  EXPECT_TRUE(com.model.State(1018).checked);
}

TEST(TestPage, RefusedControlsAndLabels) {
  FakeDriver d = CameraDefaults();
  PageRig rig(TestDialog(), Host::kCom, d);
  rig.model.Start();
  const auto& m = rig.model;
  EXPECT_FALSE(m.State(1051).enabled);  // id 29 cannot be read
  EXPECT_FALSE(m.State(1052).enabled);
  EXPECT_EQ(m.State(1041).text, "&USB BW Limit (Next Video Session):1023 bytes/pkt (79%)");
  EXPECT_FALSE(m.State(1054).enabled);  // AE on
  EXPECT_TRUE(m.State(1057).checked);   // DPC

  // The slider and its label are separate controls, 1042 and 1041, so a move has to rewrite the
  // text of the other one.
  rig.model.SliderMoved(1042, 640);
  EXPECT_EQ(m.State(1041).text, "&USB BW Limit (Next Video Session):640 bytes/pkt (50%)");
  EXPECT_EQ(d.values[17], 640);

  d.values[0] = 0;  // AE off: exposure time and gain may be tried
  rig.model.Repainted();
  EXPECT_TRUE(m.State(1054).enabled);
  EXPECT_TRUE(m.State(1056).enabled);
  // The driver refuses both with kErrorNotSupported, so each slider turns itself off and shows the
  // driver's 0 again, also in the exposure label.
  rig.model.SliderMoved(1054, 300);
  rig.model.SliderMoved(1056, 300);
  EXPECT_FALSE(m.State(1054).enabled);
  EXPECT_FALSE(m.State(1056).enabled);
  EXPECT_EQ(m.State(1054).position, 0);
  EXPECT_EQ(m.State(1053).text, "&Exposure Time:0 (1/120s)");
  rig.model.Clicked(1034, true);  // Compression is refused
  EXPECT_FALSE(m.State(1034).enabled);
  EXPECT_FALSE(m.State(1034).checked);
  rig.model.Clicked(1033);
  EXPECT_EQ(d.sets.back(), (std::pair<uint32_t, int32_t>{26, 1}));
}

TEST(PageDevice, ARefreshEndsAtItsFirstTimeOut) {
  // A daemon that stops answering at the third id: one time-out, not 21
  // more, and the ids after it show -1. The same for the mapper's pages,
  // whose connection is the mapper's.
  for (Host host : {Host::kCom, Host::kExtension}) {
    struct Hanging final : DriverAccess {
      uint32_t Request(bool, uint32_t id, int32_t& v) override {
        asked.push_back(id);
        v = 5;
        return asked.size() >= 3 ? kErrorWaitTimeout : kErrorSuccess;
      }
      std::vector<uint32_t> asked;
    };
    auto access = std::make_unique<Hanging>();
    Hanging& hanging = *access;
    PageDevice device(host, std::move(access));
    device.RefreshAll();
    const auto order = RefreshOrder(host);
    EXPECT_EQ(hanging.asked, std::vector<uint32_t>(order.begin(), order.begin() + 3));
    EXPECT_EQ(device.Cached(order[0]), 5);
    EXPECT_EQ(device.Cached(order[1]), 5);
    for (size_t i = 2; i < order.size(); ++i) EXPECT_EQ(device.Cached(order[i]), -1) << i;
  }
}

TEST(PageModel, ALostCameraTurnsThePageOffAndIsTakenAgain) {
  FakeDriver d = CameraDefaults();
  d.link = {true, "zkm37-1", "", 1};
  PageRig rig(SourceDialog(), Host::kCom, d);
  rig.model.Start();
  const auto& m = rig.model;
  EXPECT_EQ(m.StatusLine(), "");
  EXPECT_TRUE(m.Usable(1001));
  EXPECT_FALSE(rig.model.Retry());  // nothing changed

  // The daemon stops: the page says why, and nothing can be used but help.
  d.link = {false, "", "no camera: is zkm37d running?", 1};
  EXPECT_TRUE(rig.model.Retry());
  EXPECT_FALSE(rig.model.Retry());  // told once
  EXPECT_EQ(m.StatusLine(),
            "The camera is not available: no camera: is zkm37d running?. Looking for it again.");
  for (int32_t id : {1001, 1002, 1000, 1012, 1014, 1005}) EXPECT_FALSE(m.Usable(id)) << id;
  EXPECT_TRUE(m.Usable(1013));  // help
  const size_t asked = d.asked.size();
  rig.model.SliderMoved(1001, 1);
  rig.model.Clicked(1012, false);
  rig.model.Clicked(1005);
  rig.model.Repainted();
  EXPECT_EQ(d.asked.size(), asked);  // nothing was sent
  EXPECT_EQ(m.State(1001).position, -1);
  EXPECT_EQ(rig.changes, 0);

  // It is back with other values: the page reads them and is usable again.
  d.values[3] = 44;
  d.back = true;
  EXPECT_TRUE(rig.model.Retry());
  EXPECT_EQ(m.State(1001).position, 44);
  EXPECT_TRUE(m.Usable(1001));
  EXPECT_FALSE(m.Usable(1003));  // automatic colour is still on
  EXPECT_EQ(m.StatusLine(), "");
  EXPECT_GE(d.retries, 3);
}

TEST(PageModel, ATestPageOpenedWithoutTheCameraAsksForFrameErrorsWhenItIsBack) {
  FakeDriver d = CameraDefaults();
  d.link = {false, "", "no camera", 0};
  d.values[29] = 0;  // a driver that offers frame errors
  d.refuseGet.clear();
  PageRig rig(TestDialog(), Host::kCom, d);
  rig.model.Start();
  EXPECT_TRUE(d.asked.empty());
  d.back = true;
  ASSERT_TRUE(rig.model.Retry());
  EXPECT_TRUE(rig.model.Usable(1051));
  EXPECT_TRUE(rig.model.Usable(1052));
  // The driver of this camera does not: they go off once asked.
  FakeDriver e = CameraDefaults();
  e.link = {false, "", "no camera", 0};
  PageRig other(TestDialog(), Host::kCom, e);
  other.model.Start();
  e.back = true;
  ASSERT_TRUE(other.model.Retry());
  EXPECT_FALSE(other.model.Usable(1051));
  EXPECT_FALSE(other.model.Usable(1052));
  EXPECT_TRUE(other.model.Usable(1036));
}

TEST(PageModel, AStuckDaemonStopsTheRefreshAndKeysWriteNothing) {
  FakeDriver d = CameraDefaults();
  d.link = {true, "zkm37-1", "", 1};
  PageRig rig(TestDialog(), Host::kCom, d);
  rig.model.Start();
  d.asked.clear();
  d.stuck = true;
  rig.model.Repainted();
  EXPECT_EQ(d.asked.size(), 1u);  // one time-out, then nothing more is asked
  EXPECT_EQ(rig.model.State(1036).position, -1);
  EXPECT_FALSE(rig.model.Available());
  EXPECT_NE(rig.model.StatusLine().find("does not answer"), std::string::npos);
  // Keys typed meanwhile would move the slider from the -1 it shows.
  rig.model.SliderMoved(1036, 0);
  rig.model.SliderMoved(1042, 129);
  rig.model.Clicked(1057, true);
  EXPECT_EQ(d.asked.size(), 1u);
  EXPECT_TRUE(d.sets.empty());
  d.back = true;
  EXPECT_TRUE(rig.model.Retry());
  EXPECT_EQ(rig.model.State(1036).position, 0);
  EXPECT_EQ(rig.model.State(1042).position, 1023);
}

TEST(ExtensionPages, SaveAtStartOkAndCancel) {
  FakeDriver d = CameraDefaults();
  PageRig rig(SourceDialog(), Host::kExtension, d);
  rig.model.Start();
  // Under kExtension the page itself saves when it starts, so that Cancel has a state to return
  // to. Its commands carry the value 1, whereas the COM session sends the same ids with 0.
  EXPECT_EQ(d.sets.front(), (std::pair<uint32_t, int32_t>{27, 1}));
  d.refuseSet[3] = kErrorNotSupported;
  rig.model.SliderMoved(1001, 50);
  // A kCom page would go back to 32 and disable the slider here; the mapper's page does neither.
  EXPECT_EQ(rig.model.State(1001).position, 50);  // left where it is
  EXPECT_TRUE(rig.model.State(1001).enabled);
  rig.model.Clicked(1012, false);
  EXPECT_TRUE(rig.model.State(1003).enabled);
  // Clearing the record lets the checks below use exact positions: Restore Defaults fills 0 to 2,
  // then Ok and Cancel add 3 and 4.
  d.sets.clear();
  rig.model.Clicked(1005);  // Restore Defaults sends the two check boxes again
  ASSERT_EQ(d.sets.size(), 3u);
  EXPECT_EQ(d.sets[0].first, 24u);
  EXPECT_EQ(d.sets[1], (std::pair<uint32_t, int32_t>{1, 0}));
  EXPECT_EQ(d.sets[2], (std::pair<uint32_t, int32_t>{0, 1}));
  EXPECT_EQ(rig.clock.NowMs(), 0u);  // no wait in the mapper's pages
  rig.model.Ok();
  rig.model.Cancel();
  EXPECT_EQ(d.sets[3], (std::pair<uint32_t, int32_t>{27, 1}));
  EXPECT_EQ(d.sets[4], (std::pair<uint32_t, int32_t>{28, 1}));
  // The change callback is not called for the mapper's pages, despite the slider and check box
  // changes above.
  EXPECT_EQ(rig.changes, 0);
}

TEST(ComSession, SavesOnFirstPageAndApplyReloadsAfterTheLast) {
  FakeDriver d = CameraDefaults();
  // The session is one shared object, so the test has to leave it without pages and without its
  // opener for whatever runs later in the process.
  ComSession& s = ComSession::Instance();
  int opened = 0;
  s.SetDriverOpener([&] {
    ++opened;
    return std::make_unique<FakeAccess>(d);
  });
  PageDevice& device = s.AddPage();
  s.AddPage();
  // The second page shares the driver access opened for the first one.
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(device.Cached(3), 32);
  s.MarkDirty();
  s.SaveIfDirty();  // the frame's apply
  EXPECT_EQ(d.sets.back(), (std::pair<uint32_t, int32_t>{27, 0}));
  EXPECT_FALSE(s.dirty());
  s.MarkDirty();
  s.RemovePage();
  EXPECT_NE(d.sets.back().first, 28u);  // a page is still there
  s.RemovePage();
  // Removing the last page while changes are unsaved sends 28, which reloads the saved state.
  // Removing the page before it sent nothing.
  EXPECT_EQ(d.sets.back(), (std::pair<uint32_t, int32_t>{28, 0}));
  // Still dirty: the next first page saves before it reads.
  s.AddPage();
  EXPECT_EQ(d.sets.back(), (std::pair<uint32_t, int32_t>{27, 0}));
  s.RemovePage();
  EXPECT_EQ(s.pages(), 0);
  // The opener captures d and opened by reference, so it must not stay in the shared session after
  // this test returns.
  s.SetDriverOpener({});
}

TEST(FindCamera, AUserOutsideTheDaemonsGroupIsToldHowToJoinIt) {
  // The system service's folder: root's, open to group video only.
  group* video = getgrnam("video");
  if (geteuid() != 0 || video == nullptr) GTEST_SKIP() << "needs root and a group video";
  const gid_t videoGid = video->gr_gid;
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("zkm37-find-" + std::to_string(getpid()));
  fs::create_directories(root / "video");
  for (const fs::path& p : {root, root / "video"}) {
    ASSERT_EQ(chown(p.c_str(), 0, videoGid), 0);
    ASSERT_EQ(chmod(p.c_str(), 02750), 0);
  }
  // User nobody, in no group, looks for the camera.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    std::string reason;
    const bool found = FindCamera(root.string(), reason).has_value();
    const std::string text = (found ? "found" : reason);
    _exit(write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(out[1]);
  std::string reason;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) reason.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reason, root.string() +
                        ": permission denied; it is open to root and to the "
                        "members of group video (to join: sudo usermod -aG video $USER, then log "
                        "in again)");
  fs::remove_all(root);
}

// The mapper's device-control callback: at once, pending, or never.
struct Mapper {
  enum Mode { kAtOnce, kPendingDone, kPendingFailed, kPendingForever, kRefused } mode = kAtOnce;
  int32_t value = 77;
  uint32_t lastIoctl = 0;
  static int Call(void* context, uint32_t useHandle, uint32_t ioctl, void* in, uint32_t inSize,
                  void* out, uint32_t outSize, uint32_t* returned, vfw::Overlapped* ov) {
    auto* m = static_cast<Mapper*>(context);
    m->lastIoctl = ioctl;
    // The request has to use the device handle and one 32-byte buffer for both directions. A
    // failed check returns 0 without setting the error.
    if (useHandle != 1 || inSize != 32 || outSize != 32 || in != out) return 0;
    // The value is written before the mode is looked at, so failing modes change the buffer too.
    // The caller's variable must still keep its old value then.
    StoreLe32(static_cast<uint8_t*>(out) + 28, static_cast<uint32_t>(m->value));
    *returned = 32;
    switch (m->mode) {
      case kAtOnce:
        return 1;
      case kRefused:
        ov->error = kErrorNotSupported;
        return 0;
      case kPendingDone:
      case kPendingFailed:
        ov->error = kErrorIoPending;
        // Completes before the extension waits: the event is already set.
        ov->error = m->mode == kPendingDone ? 0 : kErrorInvalidParameter;
        ov->event->Set();
        return 0;
      case kPendingForever:
        ov->error = kErrorIoPending;
        return 0;
    }
    return 0;
  }
};

TEST(CallbackDriverAccess, CompletesPendsAndTimesOut) {
  kernel::VirtualClock clock;
  CallbackDriverAccess access(clock);
  int32_t v = 0;
  EXPECT_EQ(access.Request(false, 3, v), kErrorNoDevice);
  Mapper m;
  access.Bind(&Mapper::Call, &m);
  struct Case {
    Mapper::Mode mode;
    uint32_t error;
    int32_t value;
  };
  const Case cases[] = {
      {Mapper::kAtOnce, kErrorSuccess, 77},
      {Mapper::kRefused, kErrorNotSupported, -5},
      {Mapper::kPendingFailed, kErrorInvalidParameter, -5},
  };
  for (const Case& c : cases) {
    m.mode = c.mode;
    // A marker that the mapper never returns, so a variable left alone can be told from one that
    // was written.
    v = -5;
    EXPECT_EQ(access.Request(false, 3, v), c.error) << c.mode;
    EXPECT_EQ(v, c.value) << c.mode;
    EXPECT_EQ(m.lastIoctl, vfw::kIoctlKsProperty);
  }
  // Pending requests: an error code of 997 that later completes.
  m.mode = Mapper::kPendingForever;
  EXPECT_EQ(access.Request(true, 4, v), kErrorWaitTimeout);
  // The wait runs on the virtual clock and takes no real time. The total of exactly 3000 ms also
  // shows that the earlier cases did not wait at all.
  EXPECT_EQ(clock.NowMs(), 3000u);
}

// Answers every property request with the buffer it was sent.
class EchoProperties : public ks::RequestHandler {
 public:
  NTSTATUS Handle(uint64_t, ks::Code, std::span<const uint8_t> payload,
                  std::vector<uint8_t>& answer) override {
    if (payload.size() > ks::kPropertyHeaderSize) {
      answer.assign(payload.begin() + ks::kPropertyHeaderSize, payload.end());
    }
    return STATUS_SUCCESS;
  }
  void Disconnected(uint64_t) override { ++closed; }
  std::atomic<int> closed{0};
};

// The daemon closes a connection left idle (a page open and untouched); the
// pages' next request connects again and is answered, not failed.
TEST(SocketDriverAccess, AConnectionTheDaemonClosedWhileIdleIsMadeAgain) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("zkm37-idle-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  std::string why;
  auto ns = devices::DeviceNamespace::Create(root.string(), &why);
  ASSERT_TRUE(ns) << why;
  const std::string socket = (root / "cam.sock").string();
  EchoProperties handler;
  auto server = ks::Server::Listen(socket, handler, &why, 10000, /*idleTimeoutMs=*/100);
  ASSERT_TRUE(server) << why;
  ASSERT_EQ(ns->Publish(devices::kCategoryVideo, {"ZKM37-0", socket, "USB\\VID_7F5A&PID_0450", 0}),
            STATUS_SUCCESS);
  auto access = SocketDriverAccess::Open(root.string(), {});
  ASSERT_TRUE(access->connected());
  int32_t value = 0;
  ASSERT_EQ(access->Request(false, 3, value), kErrorSuccess);
  for (int i = 0; i < 1000 && handler.closed == 0; ++i) usleep(5000);
  ASSERT_EQ(handler.closed, 1) << "the idle connection was not closed";
  EXPECT_EQ(access->Request(false, 3, value), kErrorSuccess);
  server.reset();
  std::filesystem::remove_all(root);
}

TEST(Registration, WritesFindsAndRemovesTheEntries) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zkm37-reg-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string error;
  auto reg = registry::SqliteRegistry::Open((dir / "r.db").string(), &error);
  ASSERT_TRUE(reg) << error;
  EXPECT_FALSE(com::FindRegisteredClass(*reg, "SourcePage.SourcePage", &error));
  EXPECT_NE(error.find("not registered"), std::string::npos);
  ASSERT_EQ(com::RegisterPages(*reg, "/opt/zkm37/libzkm37com.so"), S_OK);
  for (const com::PageClass& c : com::PageClasses()) {
    const auto found = com::FindRegisteredClass(*reg, c.progId, &error);
    ASSERT_TRUE(found) << error;
    EXPECT_EQ(found->library, "/opt/zkm37/libzkm37com.so");
    EXPECT_EQ(found->id, *ks::ParseGuid(c.classId));
  }
  std::vector<std::string> subkeys;
  std::vector<registry::Value> values;
  const std::string cls = std::string(com::kClassesKey) + "\\CLSID\\" + com::kTestPageClassId;
  ASSERT_EQ(reg->ListKey(cls, subkeys, values), registry::RegResult::kOk);
  EXPECT_EQ(subkeys, (std::vector<std::string>{"InprocServer32", "ProgID", "Programmable",
                                               "TypeLib", "VersionIndependentProgID"}));
  ASSERT_EQ(reg->ListKey(cls + "\\InprocServer32", subkeys, values), registry::RegResult::kOk);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1].name, "ThreadingModel");
  EXPECT_EQ(values[1].text, "Apartment");
  ASSERT_EQ(reg->ListKey(std::string(com::kClassesKey) + "\\SourcePage.SourcePage\\CurVer", subkeys,
                         values),
            registry::RegResult::kOk);
  EXPECT_EQ(values.at(0).text, "SourcePage.SourcePage.1");

  // The type library, with its name.
  ASSERT_EQ(
      reg->ListKey(std::string(com::kClassesKey) + "\\TypeLib\\" + com::kTypeLibraryId + "\\1.0",
                   subkeys, values),
      registry::RegResult::kOk);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].text, "Zkm37COM 1.0 Type Library");
  EXPECT_EQ(values[1].name, "Name");
  EXPECT_EQ(values[1].text, "ZKAM37COMLib");

  ASSERT_EQ(com::UnregisterPages(*reg), S_OK);
  EXPECT_FALSE(com::FindRegisteredClass(*reg, "TestPage.TestPage", &error));
  EXPECT_EQ(reg->ListKey(cls, subkeys, values), registry::RegResult::kNotFound);
  EXPECT_EQ(com::UnregisterPages(*reg), S_OK);  // nothing left to remove is fine
  reg.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zkm37::settingspages
