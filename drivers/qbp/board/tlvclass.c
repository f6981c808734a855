/* The device class "tlv". */
#include "drivers/qbp/board/tlvclass.h"

/* Creates and removes devices of one class for other modules, and adds the parent's driver name to
   their uevents. The class is created at load and must exist before tlv_device_register is called. */
static struct class *tlv_class;

/* User space tells the kinds of card apart by the name of their driver. */
static int tlv_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	/* Without a parent or a bound driver the event is still sent, but lacks the variable. */
	if (!dev->parent || !dev->parent->driver)
		return 0;
	return add_uevent_var(env, "PHYSDEVDRIVER=%s", dev->parent->driver->name);
}

struct tlv_device *tlv_device_register(const char *name, struct device *parent,
				       struct module *owner, int index, dev_t devt)
{
	struct tlv_device *tlv = kzalloc(sizeof(*tlv), GFP_KERNEL);

	if (tlv)
		tlv->dev = device_create(tlv_class, parent, devt, NULL, "%s%d", name, index);
	/* When the allocation failed, dev is not looked at, and kfree accepts the NULL. Callers test
	   the result with IS_ERR, as it is never NULL. */
	if (!tlv || IS_ERR(tlv->dev)) {
		pr_err("tlv core: unable to register %s, err = %d\n", name, -ENOMEM);
		kfree(tlv);
		return ERR_PTR(-ENOMEM);
	}
	tlv->owner = owner;
	tlv->index = index;
	strscpy(tlv->name, name, sizeof(tlv->name));
	pr_info("tlv core: registered %s succesfull as %s%d\n", name, name, index);
	return tlv;
}
EXPORT_SYMBOL(tlv_device_register);

void tlv_device_unregister(struct tlv_device *tlv)
{
	pr_info("tlv_device_unregister\n");
	device_unregister(tlv->dev);
	kfree(tlv);
}
EXPORT_SYMBOL(tlv_device_unregister);

static int __init tlv_init(void)
{
	log_exec();
	tlv_class = class_create(THIS_MODULE, "tlv");
	if (IS_ERR(tlv_class)) {
		pr_err("%s: couldn't create class\n", KBUILD_MODNAME);
		return PTR_ERR(tlv_class);
	}
	/* Set before any device can be registered, because device_create sends its event at once. */
	tlv_class->dev_uevent = tlv_uevent;
	return 0;
}

static void __exit tlv_exit(void)
{
	log_exec();
	class_destroy(tlv_class);
}

module_init(tlv_init);
module_exit(tlv_exit);
MODULE_DESCRIPTION("Device class of the line cards");
MODULE_LICENSE("GPL");
