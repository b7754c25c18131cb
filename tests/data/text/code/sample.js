const items = [1, 2, 3];
// double every item
const doubled = items.map((x) => x * 2);
console.log(doubled);
