// zelt-skinview SKIN.xml --png OUT.png [--lang en] [--size WxH] [--resources DIR]
// Builds any skin offscreen and writes what the window shows to a PNG, for reviews and tests.
// Classes the toolkit does not know become plain vertical layouts, so their children still show.

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <string>

#include "toolkit/custom_controls.h"

using namespace DuiLib;

namespace {

class SkinViewWindow : public WindowImplBase {
 public:
  explicit SkinViewWindow(CDuiString skin) : skin_(std::move(skin)) {}
  bool initialized = false;

 protected:
  CDuiString GetSkinFile() override { return skin_; }
  CControlUI* CreateControl(LPCTSTR cls) override {
    if (CControlUI* c = CDialogBuilder::CreateCustomControl(cls)) return c;
    std::fprintf(stderr, "note: class %ls shown as a vertical layout\n", cls);
    return new CVerticalLayoutUI();
  }
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == DUI_MSGTYPE_WINDOWINIT) initialized = true;
    WindowImplBase::Notify(msg);
  }

 private:
  CDuiString skin_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: zelt-skinview SKIN.xml --png OUT.png [--lang zh_cn|en] [--size WxH] "
               "[--resources DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string skin, png, lang = "zh_cn", resources;
  int width = 0, height = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--png")
      png = next();
    else if (a == "--lang")
      lang = next();
    else if (a == "--resources")
      resources = next();
    else if (a == "--size") {
      if (std::sscanf(next().c_str(), "%dx%d", &width, &height) != 2) return Usage();
    } else if (!a.empty() && a[0] != '-' && skin.empty())
      skin = a;
    else
      return Usage();
  }
  if (skin.empty() || png.empty()) return Usage();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  CPaintManagerUI::SetInstance();
  QFileInfo skinInfo(QString::fromLocal8Bit(skin.c_str()));
  if (!skinInfo.isFile()) {
    std::fprintf(stderr, "zelt-skinview: no such skin %s\n", skin.c_str());
    return 1;
  }
  CDuiString skinPath = skinInfo.absoluteFilePath().toStdWString();
  CDuiString skinDir = skinInfo.absolutePath().toStdWString() + L"/";
  CPaintManagerUI::SetResourcePath(
      resources.empty() ? CPaintManagerUI::GetInstancePath().c_str()
                        : QString::fromLocal8Bit(resources.c_str()).toStdWString().c_str());
  CPaintManagerUI::AddSearchPath(skinDir.c_str());
  CPaintManagerUI::AddSearchPath((CPaintManagerUI::GetInstancePath() + L"res/").c_str());
  CPaintManagerUI::SetLang(QString::fromStdString(lang).toStdWString().c_str());

  SkinViewWindow window(skinPath);
  if (!window.Create(nullptr, L"zelt-skinview", 0, 0, 0, 0, 800, 600)) {
    std::fprintf(stderr, "zelt-skinview: cannot create the window\n");
    return 1;
  }
  if (width > 0 && height > 0) window.ResizeClient(width, height);
  window.ShowWindow(true, false);
  QElapsedTimer timer;
  timer.start();
  while (!window.initialized && timer.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  window.GetPaintManager().UpdateLayout();
  QApplication::processEvents();
  QWidget* host = window.GetHostWidget();
  QPixmap shot = host->grab();
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(png.c_str()), "PNG")) {
    std::fprintf(stderr, "zelt-skinview: cannot write %s\n", png.c_str());
    return 1;
  }
  std::printf("wrote %s (%dx%d)\n", png.c_str(), shot.width(), shot.height());
  return 0;
}
