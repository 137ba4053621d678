// The principal class itself: how it is made, its view, its registration under its
// plain name, and how long a run keeps it alive.
#include "shell/share_view_controller.h"

#include <gtest/gtest.h>

#include "host/substitute_host.h"
#include "platform/class_registry.h"
#include "platform/main_queue.h"
#include "testing/temporary_data_home.h"

namespace zarvo {
namespace {

TEST(ShareViewControllerTest, InitialisersPassTheirArgumentsToTheBaseClass) {
  auto bundle = std::make_shared<NSBundle>();
  auto controller = ShareViewController::initWithNibName("Nib", bundle);
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->nibName(), "Nib");
  EXPECT_EQ(controller->nibBundle(), bundle);
  auto unnamed = ShareViewController::initWithNibName(std::nullopt, nullptr);
  ASSERT_TRUE(unnamed);
  EXPECT_FALSE(unnamed->nibName());

  auto decoded =
      ShareViewController::initWithCoder(NSCoder(std::map<std::string, std::string>{{"NSNibName", "Coded"}}));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->nibName(), "Coded");
  EXPECT_FALSE(ShareViewController::initWithCoder(NSCoder({}, /*damaged=*/true)))
      << "yields nothing exactly when the base class does";
}

TEST(ShareViewControllerTest, TheViewIsEmptyAndOfZeroSizeAndNoInterfaceFileIsLoaded) {
  auto controller = ShareViewController::initWithNibName("MainInterface", nullptr);
  ASSERT_TRUE(controller);
  // The base class would look for the interface file, and there is none.
  EXPECT_THROW(static_cast<NSViewController&>(*controller).NSViewController::loadView(), std::runtime_error);
  ASSERT_NO_THROW(controller->loadView());
  ASSERT_TRUE(controller->view());
  EXPECT_EQ(controller->view()->frame(), (NSRect{0, 0, 0, 0}));
  EXPECT_TRUE(controller->view()->subviews().empty());
}

TEST(ShareViewControllerTest, IsRegisteredUnderItsPlainClassName) {
  std::optional<ViewControllerFactory> factory = viewControllerClassNamed("ShareViewController");
  ASSERT_TRUE(factory);
  EXPECT_TRUE(std::dynamic_pointer_cast<ShareViewController>((*factory)(std::nullopt, nullptr)));
  EXPECT_FALSE(viewControllerClassNamed("ZarvoShare.ShareViewController"));
}

// A host that drops a load's handler uncalled (here: one it withheld, dropped when the
// host goes) must not leave the run, and with it the controller, alive for good.
TEST(ShareViewControllerTest, ARunWhoseLoadIsNeverDeliveredLetsGoOfTheController) {
  testing::TemporaryDataHome home;
  HostScript script;
  ProviderScript delivered{.types = {"public.plain-text"}, .item = LoadedItem(std::string("a"))};
  ProviderScript withheld = delivered;
  withheld.withhold = true;
  script.inputItems = std::vector<ItemScript>{{.attachments = std::vector<ProviderScript>{delivered, withheld}}};
  std::weak_ptr<ShareViewController> weak;
  {
    SubstituteHost host(script);
    auto controller = ShareViewController::initWithNibName(std::nullopt, nullptr);
    weak = controller;
    host.presentExtension(controller);
    controller.reset();
    MainQueue::shared().runUntil([] { return false; }, MainQueue::Clock::now() + std::chrono::milliseconds(100));
    EXPECT_FALSE(weak.expired()) << "the pending load keeps the run";
  }
  MainQueue::shared().runUntilIdle();
  EXPECT_TRUE(weak.expired()) << "the run still holds the controller after its load was dropped";
}

}  // namespace
}  // namespace zarvo
