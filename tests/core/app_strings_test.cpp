#include "app/core/text/app_strings.h"

#include <gtest/gtest.h>

#include <QSet>

#include <nlohmann/json.hpp>

#include <functional>
#include <limits>

namespace vorlix {
namespace {

using Json = nlohmann::ordered_json;

// One rule of one method, with the text each table gives.
struct MethodCase {
  const char* name;
  std::function<QString(const AppStrings&)> call;
  const char* english;
  const char* chinese;
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class MethodTest : public ::testing::TestWithParam<MethodCase> {};

TEST_P(MethodTest, EachTableGivesItsText) {
  const MethodCase& c = GetParam();
  EXPECT_EQ(c.call(englishStrings), QString::fromUtf8(c.english));
  EXPECT_EQ(c.call(chineseStrings), QString::fromUtf8(c.chinese));
}

std::string caseName(const ::testing::TestParamInfo<MethodCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    SignInAndChat, MethodTest,
    ::testing::Values(
        MethodCase{"RejectedSessionWithoutDetail",
                   [](const AppStrings& s) { return s.apiRejectedSessionWith(u""); },
                   "Signed in, but the API did not accept this session yet. Please try again "
                   "later.",
                   "已登录，但 API 暂未接受当前会话，请稍后再试。"},
        MethodCase{"RejectedSessionWithDetail",
                   [](const AppStrings& s) { return s.apiRejectedSessionWith(u"(401)"); },
                   "Signed in, but the API did not accept this session yet. Please try again "
                   "later. (401)",
                   "已登录，但 API 暂未接受当前会话，请稍后再试。 (401)"},
        MethodCase{"ContinueWith", [](const AppStrings& s) { return s.continueWith(u"GitHub"); },
                   "Continue with GitHub", "使用 GitHub 继续"},
        MethodCase{"OpeningProvider",
                   [](const AppStrings& s) { return s.openingProvider(u"Google"); },
                   "Opening Google...", "正在打开 Google..."},
        MethodCase{"AccountDetailsFailed",
                   [](const AppStrings& s) { return s.accountDetailsLoadFailedWith(u"timeout"); },
                   "Signed in, but account details could not be loaded: timeout",
                   "已登录，但无法加载账户详情：timeout"},
        MethodCase{"OneModel", [](const AppStrings& s) { return s.availableModelsCount(1); },
                   "1 model", "1 个模型"},
        MethodCase{"NoModels", [](const AppStrings& s) { return s.availableModelsCount(0); },
                   "0 models", "0 个模型"},
        MethodCase{"TwoModels", [](const AppStrings& s) { return s.availableModelsCount(2); },
                   "2 models", "2 个模型"},
        MethodCase{"ApiKeyLimit", [](const AppStrings& s) { return s.apiKeyLimitReached(3, 3); },
                   "The API key limit has been reached (3/3).", "API 密钥数量已达上限（3/3）。"},
        MethodCase{"ImageModelAnswersText",
                   [](const AppStrings& s) { return s.selectedImageModelWillAnswerText(u"m1"); },
                   "Image model selected; text replies will use m1.",
                   "已选择图片模型，将使用文本模型回复（模型：m1）"},
        MethodCase{"QuoteDraftMarksEveryLine",
                   [](const AppStrings& s) { return s.quoteDraft(u"first\n\nsecond"); },
                   "Ask again using this context:\n> first\n>\n> second\n\n",
                   "基于这段内容继续提问：\n> first\n>\n> second\n\n"},
        MethodCase{"QuoteDraftOfNothing", [](const AppStrings& s) { return s.quoteDraft(u""); },
                   "Ask again using this context:\n>\n\n", "基于这段内容继续提问：\n>\n\n"},
        MethodCase{
            "QuoteDraftTrailingLineFeed", [](const AppStrings& s) { return s.quoteDraft(u"a\n"); },
            "Ask again using this context:\n> a\n>\n\n", "基于这段内容继续提问：\n> a\n>\n\n"}),
    caseName);

// The run-status rules in order; the first that applies wins.
INSTANTIATE_TEST_SUITE_P(
    RunStatus, MethodTest,
    ::testing::Values(
        MethodCase{"ApprovalBeatsProgress",
                   [](const AppStrings& s) {
                     return s.chatRunStatus(u"approval_required",
                                            Json{{"phase", "started"}, {"operation", "write"}},
                                            u"queued");
                   },
                   "Approval required", "需要批准"},
        MethodCase{"FinalizationRecovery",
                   [](const AppStrings& s) {
                     return s.chatRunStatus(u"workspace_finalization_recovery", Json(), u"");
                   },
                   "Recovering file delivery…", "正在恢复文件交付…"},
        MethodCase{"Compressing",
                   [](const AppStrings& s) { return s.chatRunStatus(u"compressing", Json(), u""); },
                   "Organizing context…", "正在整理上下文…"},
        MethodCase{
            "Backpressure",
            [](const AppStrings& s) { return s.chatRunStatus(u"backpressure", Json(), u"queued"); },
            "Waiting for available capacity…", "正在等待可用容量…"},
        MethodCase{"StartedOperation",
                   [](const AppStrings& s) {
                     return s.chatRunStatus(u"warming",
                                            Json{{"phase", "started"}, {"operation", "web_search"}},
                                            u"queued");
                   },
                   "Searching the web…", "正在搜索网页…"},
        MethodCase{
            "StartedKindWhenNoOperation",
            [](const AppStrings& s) {
              return s.chatRunStatus(u"", Json{{"phase", "started"}, {"kind", "publish"}}, u"");
            },
            "Publishing deliverables…", "正在发布交付文件…"},
        MethodCase{"StartedNullOperationFallsToKind",
                   [](const AppStrings& s) {
                     return s.chatRunStatus(
                         u"",
                         Json{{"phase", "started"}, {"operation", nullptr}, {"kind", "tool_use"}},
                         u"");
                   },
                   "Using tools…", "正在使用工具…"},
        MethodCase{
            "StartedOperationBeatsKind",
            [](const AppStrings& s) {
              return s.chatRunStatus(
                  u"", Json{{"phase", "started"}, {"operation", "source_read"}, {"kind", "write"}},
                  u"");
            },
            "Reading selected sources…", "正在阅读选中的来源…"},
        MethodCase{"StartedUnknownOperationThinks",
                   [](const AppStrings& s) {
                     return s.chatRunStatus(u"", Json{{"phase", "started"}, {"operation", "dance"}},
                                            u"queued");
                   },
                   "Thinking...", "正在思考中..."},
        MethodCase{
            "StartedWithoutOperationThinks",
            [](const AppStrings& s) {
              return s.chatRunStatus(u"", Json{{"phase", "started"}, {"operation", 7}}, u"queued");
            },
            "Thinking...", "正在思考中..."},
        MethodCase{"StreamingIgnoresStartedPhase",
                   [](const AppStrings& s) {
                     return s.chatRunStatus(
                         u"streaming", Json{{"phase", "started"}, {"operation", "write"}}, u"");
                   },
                   "Generating a response…", "正在生成回复…"},
        MethodCase{"OtherPhaseFallsThrough",
                   [](const AppStrings& s) {
                     return s.chatRunStatus(
                         u"warming", Json{{"phase", "finished"}, {"operation", "write"}}, u"");
                   },
                   "Preparing…", "正在准备…"},
        MethodCase{"QueuedWithUnknownActivity",
                   [](const AppStrings& s) { return s.chatRunStatus(u"idle", Json(), u"queued"); },
                   "Waiting to start…", "正在等待开始…"},
        MethodCase{"ProgressThatIsNotARecord",
                   [](const AppStrings& s) {
                     return s.chatRunStatus(u"", Json::array({"started"}), u"running");
                   },
                   "Thinking...", "正在思考中..."}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    ImageCreation, MethodTest,
    ::testing::Values(
        MethodCase{"OneImage", [](const AppStrings& s) { return s.imagesCount(1); }, "1 image",
                   "1 张"},
        MethodCase{"NoImages", [](const AppStrings& s) { return s.imagesCount(0); }, "0 images",
                   "0 张"},
        MethodCase{"TwoImages", [](const AppStrings& s) { return s.imagesCount(2); }, "2 images",
                   "2 张"},
        MethodCase{"OptionInMap",
                   [](const AppStrings& s) { return s.imageOptionLabel(u"mobile_portrait"); },
                   "Mobile portrait", "超长竖屏"},
        MethodCase{"OptionWithOwnLabel",
                   [](const AppStrings& s) { return s.imageOptionLabel(u"look_03"); }, "Model 03",
                   "模特 03"},
        MethodCase{"OptionNotInMap",
                   [](const AppStrings& s) { return s.imageOptionLabel(u"ultra_wide"); },
                   "ultra wide", "ultra wide"},
        MethodCase{"OptionKeysAreCaseSensitive",
                   [](const AppStrings& s) { return s.imageOptionLabel(u"Square"); }, "Square",
                   "Square"},
        MethodCase{"ScenarioTitle",
                   [](const AppStrings& s) { return s.imageScenarioTitle(u"virtual_styling"); },
                   "Versatile Styling", "电商出图"},
        MethodCase{"UnknownScenarioTitleUnchanged",
                   [](const AppStrings& s) { return s.imageScenarioTitle(u"Sketch_It"); },
                   "Sketch_It", "Sketch_It"},
        MethodCase{"UnknownScenarioDescriptionEmpty",
                   [](const AppStrings& s) { return s.imageScenarioDescription(u"sketch"); }, "",
                   ""},
        MethodCase{"PromptHint",
                   [](const AppStrings& s) { return s.imagePromptHint(u"icon_maker"); },
                   "Describe the icon or illustration...", "描述要创建的图标或配图..."},
        MethodCase{"UnknownStylingStateEmpty",
                   [](const AppStrings& s) { return s.stylingAssessment(u"Checking"); }, "", ""},
        MethodCase{"StylingChecking",
                   [](const AppStrings& s) { return s.stylingAssessment(u"checking"); },
                   "Checking the model reference…", "正在验证模特参考图…"}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    VideoStudioStorage, MethodTest,
    ::testing::Values(
        MethodCase{"AnimationCatchAll",
                   [](const AppStrings& s) { return s.overlayAnimationName(u"None"); }, "Fade",
                   "淡入"},
        MethodCase{"PositionBottom",
                   [](const AppStrings& s) { return s.overlayPositionName(u"bottom"); },
                   "Bottom (subtitle conflict)", "底部（会与字幕冲突）"},
        MethodCase{"PresetCatchAll", [](const AppStrings& s) { return s.overlayPresetName(u""); },
                   "End card", "收尾卡"},
        MethodCase{"CanvasConfirmQuotes",
                   [](const AppStrings& s) { return s.studioDeleteCanvasConfirm(u"Spring"); },
                   "Delete \"Spring\"? This cannot be undone.",
                   "确定删除“Spring”吗？此操作不可撤销。"},
        MethodCase{
            "ProjectSummary",
            [](const AppStrings& s) { return s.studioDeleteProjectSummary(u"P", 4, 3, 2, 1); },
            "Delete \"P\"? This also removes 4 assets, 3 storyboard groups, 2 videos, and "
            "1 film records. This cannot be undone.",
            "确定删除“P”吗？将同时删除 4 个资产、3 组分镜、2 个视频和 1 "
            "个成片记录。此操作不可撤销。"},
        MethodCase{"CollectionConfirmCurvedQuotes",
                   [](const AppStrings& s) { return s.storageDeleteCollectionConfirm(u"C"); },
                   "Delete “C”? Artifacts inside it will not be deleted.",
                   "确定删除集合“C”吗？集合中的产物不会被删除。"},
        MethodCase{"AccessCountWithoutLimit",
                   [](const AppStrings& s) { return s.storageAccessCount(3); }, "3 accesses",
                   "已访问 3 次"},
        MethodCase{"AccessCountWithLimit",
                   [](const AppStrings& s) { return s.storageAccessCount(3, 10); },
                   "3 / 10 accesses", "已访问 3 / 10 次"},
        MethodCase{"CountsPrintWithoutSeparators",
                   [](const AppStrings& s) { return s.storageItemCount(12345); }, "12345 items",
                   "合计 12345 项"},
        MethodCase{"PageSummary", [](const AppStrings& s) { return s.storagePageSummary(2, 50); },
                   "Page 2 · 50 items on this page", "第 2 页 · 本页合计 50 项"}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    BillingAndPlans, MethodTest,
    ::testing::Values(
        MethodCase{"PeriodMonthlyAnyCase",
                   [](const AppStrings& s) { return s.billingPeriodShort(u"Monthly"); }, "mo",
                   "月"},
        MethodCase{"PeriodAnnual",
                   [](const AppStrings& s) { return s.billingPeriodShort(u"ANNUAL"); }, "yr", "年"},
        MethodCase{"PeriodIsNotTrimmed",
                   [](const AppStrings& s) { return s.billingPeriodShort(u" monthly"); },
                   " monthly", " monthly"},
        MethodCase{"PeriodEmpty", [](const AppStrings& s) { return s.billingPeriodShort(u""); },
                   "period", "周期"},
        MethodCase{"PeriodCustom",
                   [](const AppStrings& s) { return s.billingPeriodShort(u"Custom"); }, "custom",
                   "自定义"},
        MethodCase{"PeriodUnknownKeepsCase",
                   [](const AppStrings& s) { return s.billingPeriodShort(u"Weekly"); }, "Weekly",
                   "Weekly"},
        MethodCase{"ActionLabelTrims",
                   [](const AppStrings& s) { return s.billingPeriodActionLabel(u" Monthly "); },
                   "One month", "一个月"},
        MethodCase{"ActionLabelOtherwiseRenews",
                   [](const AppStrings& s) { return s.billingPeriodActionLabel(u"year"); },
                   "Auto-renew", "自动续费"},
        MethodCase{"PlanPriceWhole", [](const AppStrings& s) { return s.planPrice(20, u"month"); },
                   "$20 / mo", "$20 / 月"},
        MethodCase{"PlanPriceCents", [](const AppStrings& s) { return s.planPrice(9.99, u"year"); },
                   "$9.99 / yr", "$9.99 / 年"},
        MethodCase{"PlanPriceFourDecimals",
                   [](const AppStrings& s) { return s.planPrice(0.125, u"weekly"); },
                   "$0.125 / weekly", "$0.125 / weekly"},
        MethodCase{"PlanPriceRoundsAtFourDecimals",
                   [](const AppStrings& s) { return s.planPrice(1.23456, u"month"); },
                   "$1.2346 / mo", "$1.2346 / 月"},
        MethodCase{
            "CurrencyYuan",
            [](const AppStrings& s) { return s.planPriceForCurrency(12.5, u" cny ", u"year"); },
            "¥12.5 / yr", "¥12.5 / 年"},
        MethodCase{"CurrencyOtherCode",
                   [](const AppStrings& s) { return s.planPriceForCurrency(10, u"eur", u""); },
                   "EUR 10 / period", "EUR 10 / 周期"},
        MethodCase{
            "CurrencyDefaultDollar",
            [](const AppStrings& s) { return s.planPriceForCurrency(1234.5, u"", u"month"); },
            "$1234.5 / mo", "$1234.5 / 月"},
        MethodCase{"ModelTypeKnown",
                   [](const AppStrings& s) { return s.planModelTypeLabel(u"CHAT"); }, "Chat",
                   "对话"},
        MethodCase{"ModelTypeCapitalised",
                   [](const AppStrings& s) { return s.planModelTypeLabel(u"audio"); }, "Audio",
                   "Audio"},
        MethodCase{"ModelTypeRestUnchanged",
                   [](const AppStrings& s) { return s.planModelTypeLabel(u"reRank"); }, "ReRank",
                   "ReRank"},
        MethodCase{"ModelTypeEmpty", [](const AppStrings& s) { return s.planModelTypeLabel(u""); },
                   "", ""},
        MethodCase{"CouponStatusChineseOnly",
                   [](const AppStrings& s) { return s.billingCouponStatus(u"partially_refunded"); },
                   "partially_refunded", "部分退款"},
        MethodCase{"CouponStatusUnknown",
                   [](const AppStrings& s) { return s.billingCouponStatus(u"Claimed"); }, "Claimed",
                   "Claimed"},
        MethodCase{"CouponPaymentKind",
                   [](const AppStrings& s) { return s.billingCouponPaymentKind(u"credit_topup"); },
                   "Credit top-up", "额度充值"},
        MethodCase{"CouponPaymentKindUnknown",
                   [](const AppStrings& s) { return s.billingCouponPaymentKind(u"gift"); }, "gift",
                   "gift"},
        MethodCase{
            "ProviderTrimmedForComparison",
            [](const AppStrings& s) { return s.mobileBillingProviderLabel(u" Huawei_IAP "); },
            "Huawei IAP", "华为应用内支付"},
        MethodCase{"ProviderUnknownUnchanged",
                   [](const AppStrings& s) { return s.mobileBillingProviderLabel(u" Stripe "); },
                   " Stripe ", " Stripe "},
        MethodCase{"ScheduledPlanWithoutDate",
                   [](const AppStrings& s) { return s.billingScheduledPlan(u"Pro", u""); },
                   "Scheduled to change to Pro", "已计划切换至 Pro"},
        MethodCase{"ScheduledPlanWithDate",
                   [](const AppStrings& s) { return s.billingScheduledPlan(u"Pro", u"May 1"); },
                   "Scheduled to change to Pro on May 1", "已计划于 May 1 切换至 Pro"},
        MethodCase{"ExchangeRate",
                   [](const AppStrings& s) { return s.billingCreditsExchangeRate(100); },
                   "1 USD = 100 credits", "1 USD = 100 额度"},
        MethodCase{
            "InstallPriceInteger",
            [](const AppStrings& s) { return s.marketplaceInstallPriceDescription(qint64{2500}); },
            "Installing charges 2500 credits. Runtime resources and model usage are billed "
            "separately.",
            "确认后将收取 2500 积分安装费；运行资源和模型用量另行计费。"},
        MethodCase{"InstallPriceReal",
                   [](const AppStrings& s) { return s.marketplaceInstallPriceDescription(12.5); },
                   "Installing charges 12.5 credits. Runtime resources and model usage are billed "
                   "separately.",
                   "确认后将收取 12.5 积分安装费；运行资源和模型用量另行计费。"},
        MethodCase{"PromotionRatingDefaultLabel",
                   [](const AppStrings& s) { return s.marketplacePromotionRating(u"4.5"); },
                   "Featured: 4.5 of 5 stars", "精选，4.5 / 5 星"},
        MethodCase{"PromotionRatingOwnLabel",
                   [](const AppStrings& s) {
                     return s.marketplacePromotionRating(u"5", QStringLiteral("Staff pick"));
                   },
                   "Staff pick: 5 of 5 stars", "Staff pick，5 / 5 星"},
        MethodCase{"RateLimitsOrder",
                   [](const AppStrings& s) { return s.planFeatureRateLimits(u"2", u"60", u"1"); },
                   "Rate limits: text 60/min, image 2/min, video 1/min",
                   "速率限制：文本 60/分钟，图片 2/分钟，视频 1/分钟"}),
    caseName);

// The table's own amount rule: integer when whole, else two decimals trimmed, no separators.
INSTANTIATE_TEST_SUITE_P(
    AmountRule, MethodTest,
    ::testing::Values(
        MethodCase{"TrailingZeroGoes",
                   [](const AppStrings& s) { return s.marketplaceDeploymentPrice(3.10); },
                   "Setup fee · 3.1 credits", "部署费 · 3.1 积分"},
        MethodCase{"Whole", [](const AppStrings& s) { return s.marketplaceDeploymentPrice(100); },
                   "Setup fee · 100 credits", "部署费 · 100 积分"},
        MethodCase{"NoSeparators",
                   [](const AppStrings& s) { return s.marketplaceDeploymentPrice(1234.567); },
                   "Setup fee · 1234.57 credits", "部署费 · 1234.57 积分"},
        MethodCase{"ExactTieRoundsUp",
                   [](const AppStrings& s) { return s.marketplaceDeploymentPrice(0.125); },
                   "Setup fee · 0.13 credits", "部署费 · 0.13 积分"},
        MethodCase{"RoundsToZero",
                   [](const AppStrings& s) { return s.marketplaceDeploymentPrice(0.001); },
                   "Setup fee · 0 credits", "部署费 · 0 积分"},
        MethodCase{"NegativeRoundsToZeroWithoutSign",
                   [](const AppStrings& s) { return s.marketplaceDeploymentPrice(-0.001); },
                   "Setup fee · 0 credits", "部署费 · 0 积分"},
        MethodCase{"NegativeKeepsSign",
                   [](const AppStrings& s) { return s.marketplaceDeploymentPrice(-2.5); },
                   "Setup fee · -2.5 credits", "部署费 · -2.5 积分"},
        MethodCase{"NotANumber",
                   [](const AppStrings& s) {
                     return s.marketplaceDeploymentPrice(std::numeric_limits<double>::quiet_NaN());
                   },
                   "Setup fee · 0 credits", "部署费 · 0 积分"},
        MethodCase{"Percent", [](const AppStrings& s) { return s.referralRewardLabel(12.50); },
                   "Reward: 12.5% of the first paid subscription",
                   "奖励：首个付费订阅金额的 12.5%"},
        MethodCase{"OfferPercent", [](const AppStrings& s) { return s.referredOfferLabel(20); },
                   "Referred users receive 20% off their first month on eligible monthly plans.",
                   "被推荐用户在符合条件的月付套餐首月可享 20% 折扣。"}),
    caseName);

// The table's own integer rule: "," between groups of three, the sign in front.
INSTANTIATE_TEST_SUITE_P(
    IntegerRule, MethodTest,
    ::testing::Values(
        MethodCase{"ThreeDigits",
                   [](const AppStrings& s) { return s.redeemedReferralCredits(999); },
                   "Redeemed 999 credits", "已兑换 999 积分"},
        MethodCase{"Thousands", [](const AppStrings& s) { return s.redeemedReferralCredits(1000); },
                   "Redeemed 1,000 credits", "已兑换 1,000 积分"},
        MethodCase{"Millions",
                   [](const AppStrings& s) { return s.redeemedReferralCredits(1234567); },
                   "Redeemed 1,234,567 credits", "已兑换 1,234,567 积分"},
        MethodCase{"Negative", [](const AppStrings& s) { return s.redeemedReferralCredits(-1234); },
                   "Redeemed -1,234 credits", "已兑换 -1,234 积分"},
        MethodCase{"Smallest",
                   [](const AppStrings& s) {
                     return s.redeemedReferralCredits(std::numeric_limits<qint64>::min());
                   },
                   "Redeemed -9,223,372,036,854,775,808 credits",
                   "已兑换 -9,223,372,036,854,775,808 积分"}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    AccountAndUsage, MethodTest,
    ::testing::Values(
        MethodCase{"QuotaTitleSelf",
                   [](const AppStrings& s) { return s.memberQuotaEditTitle(true, u"Ann"); },
                   "Set my limit", "设置我的额度"},
        MethodCase{"QuotaTitleOther",
                   [](const AppStrings& s) { return s.memberQuotaEditTitle(false, u"Ann"); },
                   "Edit quota — Ann", "编辑配额 — Ann"},
        MethodCase{"CapUsage",
                   [](const AppStrings& s) { return s.referralCapUsage(u"500", u"120"); },
                   "120 used of 500", "已使用 120 / 500"},
        MethodCase{"Pagination",
                   [](const AppStrings& s) { return s.referralInvitePaginationRange(11, 20, 42); },
                   "Showing 11-20 of 42", "显示 11-20，共 42"},
        MethodCase{
            "BillingSummary",
            [](const AppStrings& s) { return s.accountDeletionBillingSummary(1, 0, u"3.50"); },
            "1 active subscription(s), 0 past-due subscription(s), USD 3.50 balance.",
            "1 个活跃订阅，0 个逾期订阅，余额 USD 3.50。"},
        MethodCase{"TokenUnit", [](const AppStrings& s) { return s.tokenUnit(u"1.2K"); },
                   "1.2K Token", "1.2K Token"},
        MethodCase{"TimeAgoHours", [](const AppStrings& s) { return s.timeAgoHours(5); }, "5h ago",
                   "5 小时前"},
        MethodCase{"UsageAppPlatform",
                   [](const AppStrings& s) { return s.usageCategory(u"AppPlatform"); },
                   "App Platform", "App Platform"},
        MethodCase{"UsageTranslatedInChinese",
                   [](const AppStrings& s) { return s.usageCategory(u"Marketplace"); },
                   "Marketplace", "应用市场"},
        MethodCase{"UsageComparedExactly",
                   [](const AppStrings& s) { return s.usageCategory(u"compute"); }, "compute",
                   "compute"}),
    caseName);

TEST(AppStringsTest, RunStatusEllipsesAreSingleCharactersExceptThinking) {
  // Rules 2 to 8 end in "…"; the two Thinking labels end in three full stops.
  for (const AppStrings* s : {&englishStrings, &chineseStrings}) {
    for (const char* activity : {"workspace_finalization_recovery", "compressing", "backpressure",
                                 "warming", "streaming"}) {
      const QString text = s->chatRunStatus(QString::fromLatin1(activity), Json(), u"");
      EXPECT_TRUE(text.endsWith(u'…')) << text.toStdString();
      EXPECT_FALSE(text.contains(u"...")) << text.toStdString();
    }
    EXPECT_TRUE(s->chatRunStatus(u"", Json(), u"").endsWith(u"..."));
    EXPECT_FALSE(s->chatRunStatus(u"", Json(), u"").endsWith(u"…"));
  }
}

TEST(AppStringsTest, LanguageIsTheTablesIdentity) {
  EXPECT_TRUE(chineseStrings.isChinese());
  EXPECT_FALSE(englishStrings.isChinese());
  EXPECT_NE(&englishStrings, &chineseStrings);
  // Screens compare a table text with its Chinese value; the two tests agree.
  EXPECT_EQ(chineseStrings.modelLabel, QStringLiteral("模型"));
  EXPECT_NE(englishStrings.modelLabel, QStringLiteral("模型"));

  EXPECT_EQ(pickText(chineseStrings, u"Save", u"保存"), QStringLiteral("保存"));
  EXPECT_EQ(pickText(englishStrings, u"Save", u"保存"), QStringLiteral("Save"));
}

TEST(AppStringsTest, FieldsKeepDeclarationOrderAndExactTexts) {
  // Spot checks at both ends and the middle of the table.
  EXPECT_EQ(englishStrings.createChat, QStringLiteral("Create Chat"));
  EXPECT_EQ(chineseStrings.createChat, QStringLiteral("创建对话"));
  EXPECT_EQ(englishStrings.loggingIn, QStringLiteral("Logging in..."));
  EXPECT_EQ(chineseStrings.chatGreeting, QStringLiteral("有什么可以帮您的？"));
  EXPECT_EQ(englishStrings.englishLanguageName, chineseStrings.englishLanguageName);
  EXPECT_EQ(englishStrings.chineseLanguageName, QStringLiteral("中文"));
  EXPECT_EQ(chineseStrings.noCreditsToRedeem, QStringLiteral("暂无可兑换的推荐积分。"));

  QStringList names;
#define VX_STRING(name, en, zh) names << QStringLiteral(#name);
#include "app/core/text/app_strings_fields.def"
#undef VX_STRING
  EXPECT_EQ(names.size(), 112);
  EXPECT_EQ(names.first(), QStringLiteral("createChat"));
  EXPECT_EQ(names.last(), QStringLiteral("noCreditsToRedeem"));
}

TEST(AppStringsTest, EveryFieldHasTextInBothTables) {
#define VX_STRING(name, en, zh)                                   \
  EXPECT_FALSE(englishStrings.name.trimmed().isEmpty()) << #name; \
  EXPECT_FALSE(chineseStrings.name.trimmed().isEmpty()) << #name;
#include "app/core/text/app_strings_fields.def"
#undef VX_STRING
}

TEST(AppStringsTest, EveryImageOptionHasALabelInBothTables) {
  const QList<QStringView>& keys = AppStrings::imageOptionKeys();
  ASSERT_EQ(keys.size(), 160);
  EXPECT_EQ(keys.first(), u"square");
  EXPECT_EQ(keys.last(), u"golden_hour");

  QSet<QString> seenKeys;
  QSet<QString> chineseLabels;
  for (QStringView key : keys) {
    EXPECT_FALSE(seenKeys.contains(key.toString())) << key.toString().toStdString();
    seenKeys.insert(key.toString());
    const QString english = englishStrings.imageOptionLabel(key);
    const QString chinese = chineseStrings.imageOptionLabel(key);
    EXPECT_FALSE(english.trimmed().isEmpty()) << key.toString().toStdString();
    EXPECT_FALSE(chinese.trimmed().isEmpty()) << key.toString().toStdString();
    // A Chinese label that fell back to the key (or repeats the English one) is a gap.
    EXPECT_NE(chinese, key.toString().replace(u'_', u' ')) << key.toString().toStdString();
    EXPECT_NE(chinese, english) << key.toString().toStdString();
    chineseLabels.insert(chinese);
  }
  // The image tools' tables give the variation "attire" and the product type "apparel" one
  // Chinese label, 服装; no other two options share one.
  EXPECT_EQ(chineseStrings.imageOptionLabel(u"attire"), chineseStrings.imageOptionLabel(u"apparel"));
  EXPECT_EQ(chineseLabels.size(), keys.size() - 1) << "two options share one Chinese label";
}

TEST(AppStringsTest, EnglishOptionLabelsAreSentenceCaseUnlessListed) {
  const struct {
    const char* key;
    const char* english;
    const char* chinese;
  } cases[] = {
      {"classic_portrait", "Classic portrait", "经典竖图"},
      {"all_white", "Pure white studio", "纯白影棚"},
      {"three_stack", "Three-product stack", "三件堆叠"},
      {"soft_3d", "Soft 3D", "柔和 3D"},
      {"t_shirt", "T-shirt", "T 恤"},
      {"smart", "Smart selection", "智能选择"},
      {"ecommerce_white", "E-commerce white", "电商白底"},
      {"golden_hour", "Golden hour", "黄金时刻"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(englishStrings.imageOptionLabel(QString::fromUtf8(c.key)),
              QString::fromUtf8(c.english));
    EXPECT_EQ(chineseStrings.imageOptionLabel(QString::fromUtf8(c.key)),
              QString::fromUtf8(c.chinese));
  }
}

struct LocaleCase {
  const char* locale;
  bool chinese;
};

class ForLocaleTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(ForLocaleTest, ChineseExactlyForLanguageZh) {
  const AppStrings& table = AppStrings::forLocale(QLocale(QString::fromLatin1(GetParam().locale)));
  EXPECT_EQ(&table, GetParam().chinese ? &chineseStrings : &englishStrings);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ForLocaleTest,
    ::testing::Values(LocaleCase{"zh", true}, LocaleCase{"zh-CN", true}, LocaleCase{"zh_TW", true},
                      LocaleCase{"zh-Hant-HK", true}, LocaleCase{"zh-Hans-SG", true},
                      LocaleCase{"en", false}, LocaleCase{"en-GB", false}, LocaleCase{"ja", false},
                      LocaleCase{"fr", false}, LocaleCase{"ko-KR", false}, LocaleCase{"C", false},
                      LocaleCase{"not-a-locale", false}),
    [](const auto& info) {
      std::string name = info.param.locale;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace vorlix
