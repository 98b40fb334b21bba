// Where the login controls sit in the dialog, in pixels of its client area, like a
// dialog template. The menu bar takes the top line; the controls start below
// any menu bar's height.
#pragma once

namespace podium::layout {

struct Box {
  int x, y, width, height;
  constexpr int CentreX() const { return x + width / 2; }
  constexpr int CentreY() const { return y + height / 2; }
};

// The dialog while it asks for the server, and once in class.
inline constexpr int kLoginWidth = 300, kLoginHeight = 200;
inline constexpr int kClassWidth = 800, kClassHeight = 600;

inline constexpr Box kAddressLabel{24, 72, 84, 24};     // 1001 "服务器IP："
inline constexpr Box kAddressBox{108, 72, 164, 24};     // 1000
inline constexpr Box kLoginButton{56, 136, 84, 28};     // 1 "登录"
inline constexpr Box kCancelButton{160, 136, 84, 28};   // 2 "取消"

}  // namespace podium::layout
