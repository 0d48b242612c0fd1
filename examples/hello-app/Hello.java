public class Hello {
    public static void main(String[] args) {
        System.out.println("Hello, " + (args.length > 0 ? args[0] : "world") + "!");
        System.out.println("greeting: " + System.getProperty("hello.greeting"));
        System.out.println("runtime: " + System.getProperty("java.home"));
    }
}
