import Foundation

struct Clip {
    let id: Int
    var title: String = "untitled"
}
